// The form state on real forms under the offscreen platform: sections,
// save and restore with and without PosAuto, the monitor test on the screens
// Qt reports, and the chained form events.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EasySystem/UltraFormState.h"
#include "tests/common/FormsTestApp.h"
#include "tests/common/TestSupport.h"
#include "platform/rtl/CodePage.h"

namespace fs = std::filesystem;

namespace {

class NamedForm : public TForm {
public:
    using TForm::TForm;
};

class FormStateTest : public ::testing::Test {
protected:
    // Each test gets a directory named after itself, emptied and recreated, so state.ini never
    // carries over between tests. ansi_ is the OsPathToAnsi form of the path, which is what the
    // tests hand to the store's SetPath.
    void SetUp() override
    {
        // Called only so the forms application exists; the returned reference is not used.
        FormsTestApplication("test_easysystem_forms");
        dir_ = fs::path(test_support::TempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "state.ini").string();
        ansi_ = OsPathToAnsi(file_);
    }
    // Reads the whole file as the store left it, so a test can compare the exact text.
    std::string Text() const
    {
        std::ifstream in(file_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
    std::string file_;
    std::string ansi_;
};

// The expected order: a section that was set wins. Without one, the owner's name plus "FormState"
// is used, then the class name TForm for an unnamed form. A component that is not a form, or no
// owner, gives only "FormState".
TEST_F(FormStateTest, SectionComesFromSectionOwnerNameClassNameOrNothing)
{
    TForm named;
    named.SetName("fmPlayer");
    TForm unnamed;
    TComponent notAForm;
    struct Case {
        TComponent* owner;
        const char* section;
        const char* expected;
    } const cases[] = {
        {&named, "MainFormState", "MainFormState"},
        {&named, "", "fmPlayerFormState"},
        {&unnamed, "", "TFormFormState"},
        {&notAForm, "", "FormState"},
        {nullptr, "", "FormState"},
    };
    for (const Case& c : cases) {
        TUltraFormState state(c.owner);
        state.SetSection(c.section);
        EXPECT_EQ(state.StateSection(), c.expected);
        // The state lives on the stack inside the loop. Removing it from its owner keeps the owner
        // from holding its address after each pass ends.
        if (c.owner)
            c.owner->RemoveComponent(&state);
    }
}

// With no store attached, both calls must do nothing and fire neither event, and IsSaved stays
// false.
TEST_F(FormStateTest, WithoutAStoreNothingHappensAndNoEventFires)
{
    TUltraFormState state;
    int events = 0;
    state.OnSaveState = [&](TObject*) { ++events; };
    state.OnRestoreState = [&](TObject*) { ++events; };
    EXPECT_FALSE(state.IsSaved());
    state.SaveState();
    state.RestoreState();
    EXPECT_EQ(events, 0);
}

TEST_F(FormStateTest, PropertiesRoundTripAndAFreshFileChangesNothing)
{
    TUltraRegIniFile store;
    store.SetPath(ansi_);
    TUltraFormState state;
    state.SetRegIniFile(&store);
    state.SetSection("MainFormState");
    state.Left = 1;
    state.Top = 2;
    state.Width = 3;
    state.Height = 4;
    int restored = 0;
    state.OnRestoreState = [&](TObject* sender) {
        EXPECT_EQ(sender, &state);
        ++restored;
    };
    // The file is fresh, so nothing is read. The event still fires and the values stay 1+2+3+4 =
    // 10.
    state.RestoreState();
    EXPECT_EQ(restored, 1) << "fires also when nothing was saved";
    EXPECT_EQ(state.Left + state.Top + state.Width + state.Height, 10);
    EXPECT_FALSE(state.IsSaved());

    state.WindowState = 2;
    state.Left = -20;
    state.SaveState();
    // The expected text fixes the key order and puts Saved=1 last. It also shows that a negative
    // Left is written as is.
    EXPECT_EQ(Text(), "[MainFormState]\nWindowState=2\nLeft=-20\nTop=2\nWidth=3\nHeight=4\nSaved=1\n");
    EXPECT_TRUE(state.IsSaved());

    // A value missing from the store keeps the current one.
    std::ofstream(file_) << "[MainFormState]\nSaved=1\nLeft=7\n";
    state.WindowState = 2;
    state.RestoreState();
    EXPECT_EQ(state.WindowState, 0);
    EXPECT_EQ(state.Left, 7);
    EXPECT_EQ(state.Top, 2);
    // The count includes both restores: the one on the fresh file and this one.
    EXPECT_EQ(restored, 2);
}

TEST_F(FormStateTest, FreedStoreClearsTheReference)
{
    TUltraFormState state;
    auto* store = new TUltraRegIniFile;
    state.SetRegIniFile(store);
    delete store;
    EXPECT_EQ(state.RegIniFile(), nullptr);
    EXPECT_FALSE(state.IsSaved());
}

// With PosAuto the form's own rectangle is saved. A 333-wide form is stored as Width 334, and
// restoring over 0,0,100,100 must give back the exact 333x222 rectangle.
TEST_F(FormStateTest, PosAutoGivesBackTheNormalRectangleExactly)
{
    TUltraRegIniFile store;
    store.SetPath(ansi_);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    TForm form;
    form.SetBounds(screen.x() + 30, screen.y() + 40, 333, 222);
    auto* state = new TUltraFormState(&form);
    state->SetRegIniFile(&store);
    state->SetPosAuto(true);
    state->SaveState();
    // One more than the extent, as the file format keeps it.
    EXPECT_EQ(store.ReadInteger("TFormFormState", "Width", 0), 334);

    form.SetBounds(0, 0, 100, 100);
    state->RestoreState();
    EXPECT_EQ(form.geometry(), QRect(screen.x() + 30, screen.y() + 40, 333, 222));
}

TEST_F(FormStateTest, ACornerOffEveryMonitorRestoresAtTheOrigin)
{
    TUltraRegIniFile store;
    store.SetPath(ansi_);
    // Starts as a null rectangle. Each |= widens it to take in one more screen, so all ends up
    // covering every screen Qt reports.
    QRect all;
    for (const QScreen* s : QGuiApplication::screens())
        all |= s->geometry();
    // Left is 500 px past the right of every screen. The restore must put the form at 0,0 with the
    // saved Width 401 and Height 301 less one, which is 400x300.
    std::ofstream(file_) << "[TFormFormState]\nSaved=1\nLeft=" << all.right() + 500
                         << "\nTop=50\nWidth=401\nHeight=301\n";
    TForm form;
    auto* state = new TUltraFormState(&form);
    state->SetRegIniFile(&store);
    state->SetPosAuto(true);
    state->RestoreState();
    EXPECT_EQ(form.geometry(), QRect(0, 0, 400, 300));
}

TEST_F(FormStateTest, HooksChainTheFormsOwnHandlers)
{
    TUltraRegIniFile store;
    store.SetPath(ansi_);
    std::string calls;
    auto* form = new TForm;
    form->OnCreate = [&](TObject*) { calls += "create "; };
    form->OnShow = [&](TObject*) { calls += "show "; };
    form->OnClose = [&](TObject*, TCloseAction& action) {
        calls += "close ";
        action = caHide;
    };
    // As a form description leaves it: loaded, no store attached.
    auto* state = new TUltraFormState(form);
    state->BeginLoading();
    state->Loaded();
    state->OnRestoreState = [&](TObject*) { calls += "restore "; };
    state->OnSaveState = [&](TObject*) { calls += "save "; };
    // This fires the form's OnCreate. With no store, no restore is chained before it.
    form->AfterConstruction();
    form->show();
    form->Close();
    EXPECT_EQ(calls, "create show close ") << "no store: nothing restored or saved, the form's own handlers ran";

    calls.clear();
    state->SetRegIniFile(&store);
    form->SetBounds(10, 20, 300, 200);
    form->show();
    form->Close();
    // Once a store is attached, the restore runs before the form's OnShow and the save runs before
    // its OnClose. Each form handler still runs after its hook.
    EXPECT_EQ(calls, "restore show save close ");
    EXPECT_TRUE(state->IsSaved());

    // Unhooking puts the form's handlers back.
    state->UnhookFormEvents();
    calls.clear();
    form->show();
    form->Close();
    EXPECT_EQ(calls, "show close ");
    delete form;
}

// SetPosAuto is switched on, off and on again. One show must then call the form's handler once and
// restore once, which a second hook on the same event would break.
TEST_F(FormStateTest, SwitchingPosAutoOnHooksOnce)
{
    TForm form;
    int shows = 0;
    form.OnShow = [&](TObject*) { ++shows; };
    auto* state = new TUltraFormState(&form);
    int restores = 0;
    state->OnRestoreState = [&](TObject*) { ++restores; };
    TUltraRegIniFile store;
    store.SetPath(ansi_);
    state->SetRegIniFile(&store);
    state->SetPosAuto(true);
    state->SetPosAuto(false);
    state->SetPosAuto(true);
    form.show();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(restores, 1);
}

}  // namespace
