// The global resource windows in-process, with the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

#include "shell/GlobalResource.h"
#include "shell/ShellInstances.h"
#include "shell/UltraGlobalRes.h"
#include "tests/common/FormsTestApp.h"

using namespace std::chrono_literals;

namespace {

// Each test calls this first, so that an application exists before any form is made.
TApplication& App()
{
    return FormsTestApplication("test_shell_globalres");
}

TEST(GlobalRes, BringWindowToFrontRestoresAndActivatesAMinimisedWindow)
{
    App();
    TComponent owner;
    auto* window = TForm::Create<TForm>(&owner);
    auto* other = TForm::Create<TForm>(&owner);
    window->Show();
    other->Show();
    // Making the other window active first means the final check can pass only if
    // BringWindowToFront activates the minimised window.
    other->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == other; }));
    window->SetWindowState(wsMinimized);

    TfmUltraGlobalRes::BringWindowToFront(window);
    EXPECT_EQ(window->WindowState(), wsNormal);
    EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window; }));
}

TEST(GlobalRes, GlobalResourceWindowFreesItselfOnCloseOnlyWhenQuitting)
{
    App();
    EnsureUltraGlobalRes();
    ASSERT_NE(fmUltraGlobalRes, nullptr);
    EXPECT_FALSE(fmUltraGlobalRes->Quitting());
    EXPECT_NE(ReShowWindowMsg(), 0u) << "registered when the window was created";

    auto* res = TForm::Create<TfmGlobalResource>(nullptr);
    EXPECT_EQ(fmGlobalResource, res);
    EXPECT_FALSE(res->SkinUsed());
    QPointer<QWidget> alive(res);
    res->Show();
    res->Close();
    // The predicate never holds, so this only pumps events for 50 ms, which gives a deferred free
    // time to happen before the survival check.
    PumpUntil([] { return false; }, 50ms);
    ASSERT_FALSE(alive.isNull()) << "closed while not quitting: only hidden";
    EXPECT_FALSE(res->Visible());

    // While quitting, Close frees the window. The flag is cleared at the end so that later tests
    // start from a program that is not quitting.
    fmUltraGlobalRes->SetQuitting(true);
    res->Show();
    res->Close();
    EXPECT_TRUE(PumpUntil([&] { return alive.isNull(); }));
    EXPECT_EQ(fmGlobalResource, nullptr);
    fmUltraGlobalRes->SetQuitting(false);
}

// The program's owner of the global resource window: the window and its tray
// end with the owner, a window that freed itself is not freed again, and one
// made elsewhere is left alone.
TEST(GlobalRes, TheProgramsInstancesOwnTheGlobalResourceWindowToTheirEnd)
{
    App();
    EnsureUltraGlobalRes();
    // The previous test freed its window while quitting, so the global is empty here.
    ASSERT_EQ(fmGlobalResource, nullptr);

    // A QPointer turns null when its widget is destroyed, so the test can see the free without
    // touching a freed pointer.
    QPointer<QWidget> alive;
    {
        TShellInstances instances;
        instances.CreateGlobalResource();
        ASSERT_NE(fmGlobalResource, nullptr);
        EXPECT_EQ(instances.GlobalResource(), fmGlobalResource);
        EXPECT_NE(fmGlobalResource->MainTray, nullptr) << "made by the creation handler";
        alive = fmGlobalResource;
    }
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(fmGlobalResource, nullptr);

    {
        TShellInstances instances;
        instances.CreateGlobalResource();
        alive = fmGlobalResource;
        fmUltraGlobalRes->SetQuitting(true);
        fmGlobalResource->Show();
        fmGlobalResource->Close();
        EXPECT_TRUE(PumpUntil([&] { return alive.isNull(); })) << "closed while quitting: freed by itself";
        fmUltraGlobalRes->SetQuitting(false);
        // The owner's record is cleared once the window freed itself, so the owner's end does not
        // free it a second time.
        EXPECT_EQ(instances.GlobalResource(), nullptr);
        EXPECT_EQ(fmGlobalResource, nullptr);
    }

    // Creating the window directly sets the global, so CreateGlobalResource finds a window already
    // there and records none of its own.
    std::unique_ptr<TfmGlobalResource> elsewhere(TForm::Create<TfmGlobalResource>(nullptr));
    {
        TShellInstances instances;
        instances.CreateGlobalResource();
        EXPECT_EQ(instances.GlobalResource(), nullptr);
        EXPECT_EQ(fmGlobalResource, elsewhere.get());
    }
    EXPECT_EQ(fmGlobalResource, elsewhere.get()) << "not freed by an owner that did not make it";
    // Freeing the window clears the global as part of its destruction.
    elsewhere.reset();
    EXPECT_EQ(fmGlobalResource, nullptr);
}

}  // namespace
