/*
 * Checks the form and application layer over Qt. It covers the close sequence (OnCloseQuery, then
 * OnClose choosing an action) and the independence of TComponent ownership from Qt parenting. It
 * also covers handler exceptions routed to TApplication::OnException, main-form minimise, restore
 * and terminate, ShowModal results, and FindWindow by window class name. App() hands every test
 * the same application, so the fixture clears its shared handlers first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/ApplicationHooks.h"
#include "platform/vcl/Forms.h"
#include "tests/common/FormsTestApp.h"

using namespace std::chrono_literals;

namespace {

TApplication& App()
{
    return FormsTestApplication("test_platform_forms");
}

class Forms : public ::testing::Test {
protected:
    // Earlier tests set these to lambdas that capture their locals by reference; clearing them
    // keeps a later event from calling into a finished test's stack.
    void SetUp() override
    {
        App().OnException = nullptr;
        App().OnMinimize = App().OnRestore = nullptr;
    }
};

TEST_F(Forms, CloseFollowsTheQueryAndTheChosenAction)
{
    // Each row pairs an OnCloseQuery answer and an OnClose action with the expected visibility,
    // window state and whether the form is freed.
    struct Case {
        const char* what;
        bool canClose;
        TCloseAction action;
        bool visibleAfter;
        TWindowState stateAfter;
        bool freed;
    } const cases[] = {
        {"refused by OnCloseQuery", false, caHide, true, wsNormal, false},
        {"caNone keeps it", true, caNone, true, wsNormal, false},
        {"caHide hides", true, caHide, false, wsNormal, false},
        {"caMinimize minimises", true, caMinimize, true, wsMinimized, false},
        {"caFree frees", true, caFree, false, wsNormal, true},
    };
    for (const Case& c : cases) {
        // A fresh owner per case, so ComponentCount sees only this case's form.
        TComponent owner;
        auto* form = TForm::Create<TForm>(&owner);
        // QPointer turns null when the widget is destroyed, letting the test watch for freeing
        // without touching a deleted form.
        QPointer<QWidget> alive(form);
        int destroyed = 0;
        form->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = c.canClose; };
        form->OnClose = [&](TObject*, TCloseAction& action) { action = c.action; };
        form->OnDestroy = [&](TObject*) { ++destroyed; };
        form->Show();
        // Close reports true only when the query allows it and the action is not caNone;
        // caMinimize returns true although the form stays visible.
        EXPECT_EQ(form->Close(), c.canClose && c.action != caNone) << c.what;
        if (c.freed) {
            // Events are pumped until the form is gone, rather than expecting deletion inside
            // Close.
            EXPECT_TRUE(PumpUntil([&] { return alive.isNull(); })) << c.what;
            EXPECT_EQ(destroyed, 1) << c.what;
            EXPECT_EQ(owner.ComponentCount(), 0) << c.what << ": the owner still lists a freed form";
            // The form no longer exists, so its visibility and state are not read.
            continue;
        }
        EXPECT_EQ(form->Visible(), c.visibleAfter) << c.what;
        EXPECT_EQ(form->WindowState(), c.stateAfter) << c.what;
        EXPECT_EQ(destroyed, 0) << c.what;
    }
}

TEST_F(Forms, OwnerAndDockingHostAreIndependent)
{
    TComponent owner;
    auto* host = TForm::Create<TForm>(nullptr);
    auto* docked = TForm::Create<TForm>(&owner);
    // The Qt parent is set apart from the owner; destroying either one must leave the other's
    // record consistent.
    docked->setParent(host);
    // The host going takes the docked form with it; the owner forgets it.
    delete host;
    EXPECT_EQ(owner.ComponentCount(), 0);

    auto* host2 = TForm::Create<TForm>(nullptr);
    {
        TComponent owner2;
        auto* docked2 = TForm::Create<TForm>(&owner2);
        docked2->setParent(host2);
    }
    // The owner freed its form; the host no longer holds it.
    EXPECT_TRUE(host2->findChildren<TForm*>().isEmpty());
    delete host2;
}

TEST_F(Forms, ExceptionsInHandlersReachTheApplicationAndTheLoopGoesOn)
{
    std::vector<std::string> errors;
    App().OnException = [&](TObject*, const std::exception& e) { errors.push_back(e.what()); };
    TComponent owner;
    auto* form = TForm::Create<TForm>(&owner);
    form->OnShow = [](TObject*) { throw std::runtime_error("show failed"); };
    bool later = false;
    // The throw happens inside an event-loop callback. The second timer firing proves the loop
    // kept running after the exception went to OnException.
    QTimer::singleShot(0, [&] { form->Show(); });
    QTimer::singleShot(10, [&] { later = true; });
    EXPECT_TRUE(PumpUntil([&] { return later; }));
    // Errors that code below the windows hands over arrive the same way.
    HandleApplicationException(std::runtime_error("from a message window"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "show failed");
    EXPECT_EQ(errors[1], "from a message window");
}

TEST_F(Forms, MainFormStateChangesNotifyTheApplicationOnce)
{
    auto* main = App().CreateForm<TForm>();
    ASSERT_EQ(App().MainForm(), main);
    int minimized = 0, restored = 0;
    App().OnMinimize = [&](TObject*) { ++minimized; };
    App().OnRestore = [&](TObject*) { ++restored; };
    main->Show();
    // Minimising twice must fire OnMinimize only once, as checked below.
    App().Minimize();
    App().Minimize();
    EXPECT_EQ(main->WindowState(), wsMinimized);
    App().Restore();
    EXPECT_EQ(main->WindowState(), wsNormal);
    EXPECT_EQ(minimized, 1);
    EXPECT_EQ(restored, 1);
    // Closing the main form ends the application.
    EXPECT_FALSE(App().Terminated());
    main->Close();
    EXPECT_TRUE(App().Terminated());
    EXPECT_TRUE(ApplicationTerminated());
    delete main;
    EXPECT_EQ(App().MainForm(), nullptr);
}

TEST_F(Forms, ShowModalReturnsTheModalResultOrCancelOnClose)
{
    TComponent owner;
    auto* dialog = TForm::Create<TForm>(&owner);
    // The timer fires during ShowModal's own loop; setting a modal result ends it and returns that
    // value.
    QTimer::singleShot(10, [&] { dialog->SetModalResult(mrOk); });
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_FALSE(dialog->Visible());
    // Closing a modal form without a result makes ShowModal return mrCancel.
    QTimer::singleShot(10, [&] { dialog->Close(); });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
}

TEST_F(Forms, WindowIsFoundByItsClassName)
{
    TComponent owner;
    auto* form = TForm::Create<TForm>(&owner);
    form->SetWindowClassName("TfmLarkspur");
    const std::string gbk = "Sonavi \xB2\xA5\xB7\xC5\xC6\xF7";  // "播放器" in the process code page
    form->SetCaption(gbk);
    // The class-name lookup ignores case.
    EXPECT_EQ(TForm::FindWindow("tfmlarkspur"), form);
    EXPECT_EQ(TForm::FindWindow("TfmOther"), nullptr);
    // The caption is given as bytes in the process code page. windowTitle holds the decoded text,
    // while Caption hands back the original bytes.
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Sonavi 播放器"));
    EXPECT_EQ(form->Caption(), gbk);
}

}  // namespace
