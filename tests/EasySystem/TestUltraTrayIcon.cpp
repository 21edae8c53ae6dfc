/*
 * Tests the tray icon against a fake tray shell that records the icon data each icon sends and
 * lets a test click icons, refuse additions and restart the host. Before each test the fixture
 * makes sure a main form exists and installs a version 6 shell. In TearDown it frees the icons
 * before it removes the shell. An icon from Made is not in the tray yet; Added switches it off and
 * on, and that is what adds it. The cases check tip and balloon text limits, click events and the
 * popup menu, animation, host restarts, and minimising to the tray.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QPixmap>

#include <memory>
#include <string>
#include <vector>

#include "EasySystem/UltraTrayIcon.h"
#include "tests/common/FormsTestApp.h"
#include "platform/rtl/QtText.h"
#include "platform/tray/FakeTrayShell.h"

namespace {

// Every test reaches the process's forms application through this helper.
TApplication& App()
{
    return FormsTestApplication("test_easysystem_forms");
}

// A 16x16 icon in one flat colour, so the animation frames differ and can be told apart by their
// cache keys.
QIcon Coloured(Qt::GlobalColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

class TrayIcon : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // Icons from earlier tests may have set these handlers; clearing them lets the
        // minimise-order test start with none.
        App().OnMinimize = App().OnRestore = nullptr;
        if (!App().MainForm())
            App().CreateForm<TForm>();
        // Version 6 is a shell with balloons and the longer tip; a test can call Install again to
        // change the version.
        Install(6);
    }
    void TearDown() override
    {
        // The icons are freed while their shell is still installed, and only then is the shell
        // removed.
        icons.clear();
        SetTrayShell(nullptr);
    }
    void Install(int major)
    {
        auto fake = std::make_unique<TFakeTrayShell>(major);
        // The raw pointer stays valid until SetTrayShell replaces or clears the shell it now owns.
        shell = fake.get();
        SetTrayShell(std::move(fake));
    }
    // An icon as code makes it: created, then switched off and on to add it.
    TUltraTrayIcon& Added()
    {
        TUltraTrayIcon& icon = Made();
        icon.SetEnabled(false);
        icon.SetEnabled(true);
        return icon;
    }
    TUltraTrayIcon& Made()
    {
        icons.push_back(std::make_unique<TUltraTrayIcon>(nullptr));
        return *icons.back();
    }
    const TNotifyIconData* InTray(const TUltraTrayIcon& icon) const
    {
        // Finds the shell's record by window handle and icon ID; null means the icon is not in the
        // tray at the moment.
        return shell->Find(icon.Handle(), icon.NotifyData().ID);
    }

    TFakeTrayShell* shell = nullptr;
    std::vector<std::unique_ptr<TUltraTrayIcon>> icons;
};

TEST_F(TrayIcon, TheTipIsCutToTheShellsLimitAndAnEmptyHintRemovesIt)
{
    // 200 ASCII bytes, cut to 127 on version 6 and to 63 on version 4.
    const std::string longAscii(200, 'a');
    std::string longChinese;
    // The expected lengths 126 and 62, one byte short of 127 and 63, show that each character is
    // two bytes in the ANSI encoding and that a cut never splits one.
    for (int i = 0; i < 100; ++i)
        longChinese += QStringToAnsi(QString::fromUtf8("歌"));
    struct Case {
        int major;
        std::string hint;
        size_t tipBytes;
        bool tipFlag;
    } const cases[] = {
        {6, longAscii, 127, true},  {4, longAscii, 63, true},
        {6, "Sonavi", 6, true},     {6, longChinese, 126, true},  // never half a character
        {4, longChinese, 62, true}, {6, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shell " << c.major << ", hint of " << c.hint.size() << " bytes");
        icons.clear();
        Install(c.major);
        TUltraTrayIcon& icon = Added();
        // Setting a different hint first turns the tested hint into a change, so the empty case
        // removes a tip that was really there.
        icon.SetHint("something else");
        icon.SetHint(c.hint);
        ASSERT_NE(InTray(icon), nullptr);
        EXPECT_EQ(InTray(icon)->Tip.size(), c.tipBytes);
        // The tip must equal the first tipBytes bytes of the hint.
        EXPECT_EQ(c.hint.compare(0, c.tipBytes, InTray(icon)->Tip), 0);
        EXPECT_EQ((InTray(icon)->Flags & NIF_TIP) != 0, c.tipFlag);
        // The size in the data follows the version: the V5 size from major 5 up, the V1 size
        // below.
        EXPECT_EQ(InTray(icon)->Size, c.major >= 5 ? NotifyIconDataSizeV5 : NotifyIconDataSizeV1);
    }
}

// A newly made icon reports Enabled but is not in the tray; only a change from false to true adds
// it.
TEST_F(TrayIcon, AnIconMadeAtRunTimeShowsOnlyOnceEnabledTurnsTrue)
{
    TUltraTrayIcon& icon = Made();
    EXPECT_TRUE(icon.Enabled());
    EXPECT_EQ(InTray(icon), nullptr);
    icon.SetEnabled(false);
    icon.SetEnabled(true);
    const TNotifyIconData* data = InTray(icon);
    ASSERT_NE(data, nullptr);
    // No hint has been set, so there is no NIF_TIP.
    EXPECT_EQ(data->Flags, NIF_MESSAGE | NIF_ICON);
    EXPECT_EQ(data->CallbackMessage, 0x2422u);
    EXPECT_EQ(data->ID, reinterpret_cast<uintptr_t>(&icon));
    icon.SetEnabled(false);
    EXPECT_EQ(InTray(icon), nullptr);

    // With the host refusing the addition, Enabled reads false afterwards, not the value just set.
    shell->HostRunning = false;
    icon.SetEnabled(true);
    EXPECT_FALSE(icon.Enabled()) << "a refused addition reads as disabled";
}

// After a restart the shell is empty; the enabled icon learns of it through messages, hence
// PumpUntil, and adds itself again with its tip, while the disabled one stays out.
TEST_F(TrayIcon, AfterTheHostRestartsAnEnabledIconComesBackAndADisabledOneDoesNot)
{
    TUltraTrayIcon& disabled = Added();
    TUltraTrayIcon& enabled = Added();
    enabled.SetHint("Sonavi");
    disabled.SetEnabled(false);
    shell->RestartHost();
    ASSERT_EQ(shell->Icons.size(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return InTray(enabled) != nullptr; }));
    EXPECT_EQ(InTray(enabled)->Tip, "Sonavi");
    EXPECT_TRUE(enabled.Enabled());
    // Both heard the news in creation order, the disabled one first.
    EXPECT_EQ(InTray(disabled), nullptr);
    EXPECT_FALSE(disabled.Enabled());
}

// The timeout is given in seconds and sent in milliseconds, so 10 becomes 10000; a 100-byte title
// is cut to 63 and a 300-byte text to 255. Each balloon is sent as two modify calls: one closes
// any open balloon, then one shows the new balloon.
TEST_F(TrayIcon, BalloonsAskForTheTimeOutInMillisecondsWithCutTexts)
{
    TUltraTrayIcon& icon = Added();
    icon.SetHint("tip");
    icon.ShowBalloonHint(std::string(100, 't'), std::string(300, 'x'), 10, bitInfo);
    const auto& calls = shell->Calls;
    ASSERT_GE(calls.size(), 2u);
    const TFakeTrayShell::TCall& hide = calls[calls.size() - 2];
    EXPECT_EQ(hide.Message, NIM_MODIFY);
    EXPECT_TRUE(hide.Data.Flags & NIF_INFO) << "an open balloon is closed first";
    EXPECT_TRUE(hide.Data.Info.empty());
    const TFakeTrayShell::TCall& show = calls.back();
    EXPECT_EQ(show.Message, NIM_MODIFY);
    EXPECT_EQ(show.Data.Flags, NIF_INFO);
    EXPECT_EQ(show.Data.Timeout, 10000u);
    EXPECT_EQ(show.Data.InfoFlags, NIIF_INFO);
    EXPECT_EQ(show.Data.InfoTitle.size(), 63u);
    EXPECT_EQ(show.Data.Info.size(), 255u);
    // NIF_INFO goes out only in the calls; the icon's kept data holds just its own flags.
    EXPECT_EQ(icon.NotifyData().Flags, NIF_MESSAGE | NIF_ICON | NIF_TIP);

    const struct {
        TUltraBalloonIcon kind;
        uint32_t flags;
    } kinds[] = {{bitNone, NIIF_NONE}, {bitWarning, NIIF_WARNING}, {bitError, NIIF_ERROR}};
    for (const auto& k : kinds) {
        icon.ShowBalloonHint("t", "x", 1, k.kind);
        EXPECT_EQ(shell->Calls.back().Data.InfoFlags, k.flags);
        EXPECT_EQ(shell->Calls.back().Data.Timeout, 1000u);
    }

    // On a version 4 shell ShowBalloonHint sends nothing at all.
    icons.clear();
    Install(4);
    TUltraTrayIcon& old = Added();
    const size_t before = shell->Calls.size();
    old.ShowBalloonHint("t", "x", 10, bitInfo);
    EXPECT_EQ(shell->Calls.size(), before) << "an old shell has no balloons";
}

// Each callback code fires exactly its own event. A left double click restores the application
// first, and only right button up opens the menu, which MenuOpen then reports.
TEST_F(TrayIcon, ClicksFireTheirEventsRestoreAndOpenTheMenu)
{
    QMenu menu;
    menu.addAction("item");
    struct Case {
        uint32_t code;
        const char* event;
        bool restores;
        bool opensMenu;
    } const cases[] = {
        {WM_LBUTTONDOWN, "LButtonDown", false, false},
        {WM_LBUTTONUP, "LButtonUp", false, false},
        {WM_LBUTTONDBLCLK, "LButtonDblClick", true, false},
        {WM_RBUTTONDOWN, "RButtonDown", false, false},
        {WM_RBUTTONUP, "RButtonUp", false, true},
        {WM_RBUTTONDBLCLK, "RButtonDblClick", false, false},
        {NIN_BALLOONHIDE, "BalloonHintHide", false, false},
        {NIN_BALLOONTIMEOUT, "BalloonHintClose", false, false},
        {NIN_BALLOONUSERCLICK, "BalloonHintClick", false, false},
    };
    TUltraTrayIcon& icon = Added();
    icon.SetPopupMenu(&menu);
    std::vector<std::string> fired;
    // record builds a handler that appends name to fired; the handlers hold fired by reference,
    // which outlives them in this test.
    const auto record = [&fired](const char* name) { return [&fired, name](TObject*) { fired.push_back(name); }; };
    icon.OnLButtonDown = record("LButtonDown");
    icon.OnLButtonUp = record("LButtonUp");
    icon.OnLButtonDblClick = record("LButtonDblClick");
    icon.OnRButtonDown = record("RButtonDown");
    icon.OnRButtonUp = record("RButtonUp");
    icon.OnRButtonDblClick = record("RButtonDblClick");
    icon.OnBalloonHintHide = record("BalloonHintHide");
    icon.OnBalloonHintClose = record("BalloonHintClose");
    icon.OnBalloonHintClick = record("BalloonHintClick");
    icon.OnRestoreApp = record("restored");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        fired.clear();
        shell->Click(*InTray(icon), c.code);
        std::vector<std::string> expected;
        if (c.restores)
            expected.push_back("restored");
        expected.push_back(c.event);
        EXPECT_EQ(fired, expected);
        EXPECT_EQ(menu.isVisible(), c.opensMenu);
        EXPECT_EQ(icon.MenuOpen(), c.opensMenu);
        // Hiding the menu between cases means the next case's visibility comes from that case
        // alone.
        menu.hide();
    }
}

// While the popup menu is open a left double click does not restore; once it is hidden, MenuOpen
// is false and restoring works again.
TEST_F(TrayIcon, NoRestoreWhileTheMenuIsOpen)
{
    QMenu menu;
    menu.addAction("item");
    TUltraTrayIcon& icon = Added();
    icon.SetPopupMenu(&menu);
    int restored = 0;
    icon.OnRestoreApp = [&](TObject*) { ++restored; };
    shell->Click(*InTray(icon), WM_RBUTTONUP);
    ASSERT_TRUE(menu.isVisible());
    shell->Click(*InTray(icon), WM_LBUTTONDBLCLK);
    EXPECT_EQ(restored, 0);
    menu.hide();
    EXPECT_FALSE(icon.MenuOpen());
    shell->Click(*InTray(icon), WM_LBUTTONDBLCLK);
    EXPECT_EQ(restored, 1);
}

// A host that shows menus itself is given the menu in the icon data, and the icon opens no popup
// of its own on right button up. Moving the trigger to left button up takes the menu back from the
// host, and the icon then shows it itself.
TEST_F(TrayIcon, AHostThatOpensMenusItselfGetsTheMenuAndNoSecondPopup)
{
    struct TMenuHost : TFakeTrayShell {
        bool ShowsMenus() const override { return true; }
    };
    // The default shell's icons are freed before it is replaced, as in TearDown.
    icons.clear();
    auto host = std::make_unique<TMenuHost>();
    shell = host.get();
    SetTrayShell(std::move(host));
    QMenu menu;
    menu.addAction("item");
    TUltraTrayIcon& icon = Added();
    icon.SetPopupMenu(&menu);
    EXPECT_EQ(InTray(icon)->Menu, &menu);
    shell->Click(*InTray(icon), WM_RBUTTONUP);
    EXPECT_FALSE(menu.isVisible());
    icon.SetPopupMenuOn(ticLeftClickUp);
    EXPECT_EQ(InTray(icon)->Menu, nullptr) << "the host must not open it on the right button then";
    shell->Click(*InTray(icon), WM_LBUTTONUP);
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
}

// Animation moves IconIndex on by one each Interval and wraps at the end of the list, so three
// images starting at 0 give 0, 1, 2, 0, 1, 2.
TEST_F(TrayIcon, AnimationStepsThroughTheImageList)
{
    TImageList list;
    const QIcon pictures[] = {Coloured(Qt::red), Coloured(Qt::green), Coloured(Qt::blue)};
    for (const QIcon& p : pictures)
        list.Add(p);
    TUltraTrayIcon& icon = Added();
    icon.SetIcons(&list);
    icon.SetIconIndex(0);
    EXPECT_FALSE(icon.Animate());
    EXPECT_EQ(icon.Interval(), 1000);
    std::vector<int> seen;
    // 5 ms in place of the default 1000 keeps the six steps short.
    icon.SetInterval(5);
    icon.SetAnimate(true);
    // Pumping lets the timer run; each index is recorded only when it changes, so six records mean
    // two full rounds.
    ASSERT_TRUE(PumpUntil([&] {
        if (seen.empty() || seen.back() != icon.IconIndex())
            seen.push_back(icon.IconIndex());
        return seen.size() >= 6;
    }));
    icon.SetAnimate(false);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0, 1, 2}));
    // The tray holds the image at the index the animation stopped on.
    EXPECT_EQ(InTray(icon)->Icon.cacheKey(), pictures[icon.IconIndex()].cacheKey());
}

// The application's minimise handler belongs to one icon only, the one made or added last: second
// hears the first minimise, and adding first again takes it over. Freeing the icons leaves the
// handler empty.
TEST_F(TrayIcon, TheIconMadeOrAddedLastHearsTheApplicationMinimiseAndRestore)
{
    std::vector<std::string> heard;
    TUltraTrayIcon& first = Made();
    first.OnMinimizeApp = [&](TObject*) { heard.push_back("first"); };
    TUltraTrayIcon& second = Made();
    second.OnMinimizeApp = [&](TObject*) { heard.push_back("second"); };
    App().OnMinimize(&App());
    first.SetEnabled(false);
    first.SetEnabled(true);
    App().OnMinimize(&App());
    EXPECT_EQ(heard, (std::vector<std::string>{"second", "first"}));
    icons.clear();
    EXPECT_FALSE(App().OnMinimize) << "a freed icon leaves no handler behind";
}

// With HideOnMinimize set, minimising hides the main form and RestoreApp shows it in the normal
// state; with it cleared, the form is only minimised and stays visible.
TEST_F(TrayIcon, MinimisingToTheTrayHidesTheMainWindowAndRestoringShowsIt)
{
    TForm* main = App().MainForm();
    main->Show();
    TUltraTrayIcon& icon = Added();
    int minimized = 0, restored = 0;
    icon.OnMinimizeApp = [&](TObject*) { ++minimized; };
    icon.OnRestoreApp = [&](TObject*) { ++restored; };
    icon.MinimizeApp();
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(minimized, 1);
    icon.RestoreApp();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->WindowState(), wsNormal);
    EXPECT_EQ(restored, 1);

    icon.HideOnMinimize = false;
    icon.MinimizeApp();
    EXPECT_TRUE(main->isVisible()) << "without HideOnMinimize the task bar button stays";
    EXPECT_EQ(main->WindowState(), wsMinimized);
    icon.RestoreApp();
    main->Hide();
}

}  // namespace
