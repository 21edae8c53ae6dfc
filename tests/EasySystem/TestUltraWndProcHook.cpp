/*
 * Checks the window-procedure hook registry against a form whose own procedure logs "form" and
 * answers 42. The fixture builds a fresh form for each test and hands out named hooks that it
 * keeps alive. Each hook logs its name, may consume the message and may run an extra action. Tests
 * register hooks in the before and after chains, send the test message and compare the logged
 * order. They cover chain order, consumption, refused calls, chains changed while running,
 * re-entrant dispatch, restoring the form's earlier procedure, and a form freed mid-dispatch.
 */
#include <gtest/gtest.h>

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "EasySystem/UltraWndProcHook.h"
#include "tests/common/FormsTestApp.h"

namespace {

// Each fixture SetUp calls this before it builds a form, so the forms test application exists
// first.
TApplication& App()
{
    return FormsTestApplication("test_easysystem_forms");
}

// Only this private message above WM_USER is logged by the form and by hooks, so any other traffic
// reaching the form leaves the log untouched.
constexpr uint32_t WM_TEST = WM_USER + 7;

// A form whose own procedure writes "form" into the log.
class TLoggingForm : public TForm {
public:
    TLoggingForm(TComponent* owner, std::vector<std::string>& log) : TForm(owner), FLog(log) {}

protected:
    void WndProc(TMessage& message) override
    {
        if (message.Msg == WM_TEST)
            FLog.push_back("form");
        // Answers 42 to every message, logged or not, so a test can tell the form's own answer
        // from the 0 that a consumed message gets.
        message.Result = 42;
    }

private:
    // Refers to the fixture's log, which every logging form writes into.
    std::vector<std::string>& FLog;
};

// A hook with a name that does what the test says when it runs.
struct THook {
    std::string Name;
    std::vector<std::string>* Log = nullptr;
    bool Consume = false;
    std::function<void()> Then;

    // Other messages return false and pass on untouched. For the test message it logs its name,
    // runs Then and only then reads Consume, so a Then that changes Consume takes effect in the
    // same call.
    bool Run(TMessage& message)
    {
        if (message.Msg != WM_TEST)
            return false;
        Log->push_back(Name);
        if (Then)
            Then();
        return Consume;
    }
    // Unregistering calls Method again to make a second value, so the registry must match
    // separately built method values for the same hook and function.
    TUltraWndProcHookMethod Method() { return WndProcHook<&THook::Run>(this); }
};

class WndProcHooks : public ::testing::Test {
public:
    // Each test, and each table case that resets by hand, gets a new form owned by owner that
    // writes into the shared log.
    void SetUp() override
    {
        App();
        form = new TLoggingForm(&owner, log);
    }
    THook& Hook(const std::string& name)
    {
        // Hooks sit behind unique_ptr so the references handed out stay valid when the vector
        // grows, including hooks created while a test case is being arranged.
        hooks.push_back(std::make_unique<THook>());
        hooks.back()->Name = name;
        hooks.back()->Log = &log;
        return *hooks.back();
    }
    std::vector<std::string> Dispatch()
    {
        // Clears the log first so the result holds only this one dispatch. Perform's own answer is
        // dropped here; tests that check it call Perform directly.
        log.clear();
        form->Perform(WM_TEST);
        return log;
    }

    TComponent owner;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<THook>> hooks;
    // Owned by owner; tests delete it themselves only when resetting between cases or freeing it
    // mid-dispatch.
    TLoggingForm* form = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(WndProcHooks, ChainsRunInOrderAroundTheFormsOwnProcedure)
{
    THook& b1 = Hook("b1");
    THook& b2 = Hook("b2");
    THook& a1 = Hook("a1");
    // a1 is registered first yet runs last: hoAfter hooks follow the form whatever order the two
    // chains were filled in.
    ASSERT_TRUE(RegisterWndProcHook(form, hoAfter, a1.Method()));
    ASSERT_TRUE(RegisterWndProcHook(form, hoBefore, b1.Method()));
    ASSERT_TRUE(RegisterWndProcHook(form, hoBefore, b2.Method()));
    EXPECT_EQ(Dispatch(), (Log{"b1", "b2", "form", "a1"}));
    EXPECT_EQ(form->Perform(WM_TEST), 42) << "the form's own answer goes back to the sender";

    b1.Consume = true;
    EXPECT_EQ(Dispatch(), (Log{"b1"})) << "a consuming hoBefore hook stops the form and the hoAfter chain";
    EXPECT_EQ(form->Perform(WM_TEST), 0) << "a consumed message answers 0";

    b1.Consume = false;
    ASSERT_TRUE(RegisterWndProcHook(form, hoBefore, b1.Method()));
    // Registration appends, so the second b1 sits behind b2 and the before chain runs b1, b2, b1.
    EXPECT_EQ(Dispatch(), (Log{"b1", "b2", "b1", "form", "a1"})) << "a hook registered twice runs twice";
    ASSERT_TRUE(UnregisterWndProcHook(form, hoBefore, b1.Method()));
    // The earliest matching entry, the front b1, is the one removed, leaving b2 then b1.
    EXPECT_EQ(Dispatch(), (Log{"b2", "b1", "form", "a1"})) << "only the first registration goes";
}

TEST_F(WndProcHooks, RegistrationRefusesWhatCannotWork)
{
    THook& h = Hook("h");
    EXPECT_FALSE(RegisterWndProcHook(nullptr, hoBefore, h.Method()));
    EXPECT_FALSE(RegisterWndProcHook(form, hoBefore, TUltraWndProcHookMethod{}));
    EXPECT_FALSE(UnregisterWndProcHook(form, hoBefore, h.Method())) << "a form that never had hooks";
    EXPECT_FALSE(UnregisterWndProcHook(nullptr, hoBefore, h.Method()));
    EXPECT_EQ(Dispatch(), (Log{"form"}));
}

TEST_F(WndProcHooks, HooksRemovedOrAddedWhileRunningKeepTheDispatchSound)
{
    // Each case makes one of three before-hooks change the chain from its Then. It gives the log
    // expected from the dispatch during which the change happens and the log from the dispatch
    // after it.
    struct Case {
        const char* what;
        std::function<void(WndProcHooks&, THook&, THook&, THook&)> arrange;
        Log first, second;
    } const cases[] = {
        {"a hook removes itself",
         [](WndProcHooks& t, THook& h1, THook&, THook&) {
             // h1 is removed while it runs, yet this dispatch still reaches h2 and h3; the next
             // starts at h2.
             h1.Then = [&t, &h1] { UnregisterWndProcHook(t.form, hoBefore, h1.Method()); };
         },
         {"h1", "h2", "h3", "form"},
         {"h2", "h3", "form"}},
        {"a hook removes the next one, which is skipped",
         [](WndProcHooks& t, THook& h1, THook& h2, THook&) {
             // h2 goes before its turn comes, so it logs in neither dispatch while h1 and h3 still
             // run.
             h1.Then = [&t, &h2] { UnregisterWndProcHook(t.form, hoBefore, h2.Method()); };
         },
         {"h1", "h3", "form"},
         {"h1", "h3", "form"}},
        {"the last hook adds one, which runs in the same dispatch",
         [](WndProcHooks& t, THook&, THook&, THook& h3) {
             THook& late = t.Hook("late");
             // added limits it to one registration, so the second dispatch shows a single late
             // rather than two.
             h3.Then = [&t, &late, added = false]() mutable {
                 if (added)
                     return;
                 added = true;
                 // Appended behind h3 while h3 runs, so the running dispatch reaches it before the
                 // form does.
                 RegisterWndProcHook(t.form, hoBefore, late.Method());
             };
         },
         {"h1", "h2", "h3", "late", "form"},
         {"h1", "h2", "h3", "late", "form"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the fixture by hand between cases: old hooks and form go and a new form is built,
        // so no registration carries into the next case.
        TearDown();
        hooks.clear();
        delete form;
        SetUp();
        THook& h1 = Hook("h1");
        THook& h2 = Hook("h2");
        THook& h3 = Hook("h3");
        // Registered in h1, h2, h3 order, which is the order they run before the form.
        for (THook* h : {&h1, &h2, &h3})
            ASSERT_TRUE(RegisterWndProcHook(form, hoBefore, h->Method()));
        c.arrange(*this, h1, h2, h3);
        EXPECT_EQ(Dispatch(), c.first);
        EXPECT_EQ(Dispatch(), c.second);
    }
}

TEST_F(WndProcHooks, NestedDispatchKeepsEachLevelsPlace)
{
    THook& outer = Hook("outer");
    THook& second = Hook("second");
    // nested allows only one inner Perform; without it outer would re-enter at every level.
    outer.Then = [this, nested = false]() mutable {
        if (nested)
            return;
        nested = true;
        form->Perform(WM_TEST);  // the same form, from inside its own dispatch
    };
    ASSERT_TRUE(RegisterWndProcHook(form, hoBefore, outer.Method()));
    ASSERT_TRUE(RegisterWndProcHook(form, hoBefore, second.Method()));
    // Trace: outer logs and re-enters. The inner level runs outer, which only logs, then second
    // and form. The outer level then resumes at second and form, so each level keeps its own place
    // in the chain.
    EXPECT_EQ(Dispatch(), (Log{"outer", "outer", "second", "form", "second", "form"}));
}

TEST_F(WndProcHooks, TheLastHookGoneBringsBackTheProcedureTheFormHadBefore)
{
    Log earlier;
    // Installs a wrapper before any hook is registered. It counts test messages and passes every
    // message on to the procedure it replaced.
    const TWndMethod own = form->SetWindowProc([&earlier, previous = form->WindowProc()](TMessage& m) {
        if (m.Msg == WM_TEST)
            earlier.push_back("earlier");
        previous(m);
    });
    (void)own;
    THook& b = Hook("b");
    THook& a = Hook("a");
    ASSERT_TRUE(RegisterWndProcHook(form, hoBefore, b.Method()));
    ASSERT_TRUE(RegisterWndProcHook(form, hoAfter, a.Method()));
    EXPECT_EQ(Dispatch(), (Log{"b", "form", "a"}));
    // The hooked dispatch still went through the wrapper once, so the hooks wrap whatever
    // procedure the form had when it was first hooked.
    EXPECT_EQ(earlier.size(), 1u);
    ASSERT_TRUE(UnregisterWndProcHook(form, hoBefore, b.Method()));
    ASSERT_TRUE(UnregisterWndProcHook(form, hoAfter, a.Method()));
    EXPECT_EQ(Dispatch(), (Log{"form"}));
    EXPECT_EQ(earlier.size(), 2u) << "the replaced procedure is back in place";
    // After the last hook left, a new registration must install the hooks over the form's
    // procedure again.
    ASSERT_TRUE(RegisterWndProcHook(form, hoAfter, a.Method())) << "the form can be hooked again";
    EXPECT_EQ(Dispatch(), (Log{"form", "a"}));
}

TEST_F(WndProcHooks, AFormFreedDuringDispatchStopsEveryLevel)
{
    THook& killer = Hook("killer");
    THook& nextBefore = Hook("next");
    THook& after = Hook("after");
    // QPointer becomes null when the widget is destroyed, which shows whether the form is really
    // gone.
    QPointer<QWidget> alive(form);
    // Nulls form so that no later use in the test touches the freed pointer.
    killer.Then = [this] {
        delete form;
        form = nullptr;
    };
    ASSERT_TRUE(RegisterWndProcHook(form, hoBefore, killer.Method()));
    ASSERT_TRUE(RegisterWndProcHook(form, hoBefore, nextBefore.Method()));
    ASSERT_TRUE(RegisterWndProcHook(form, hoAfter, after.Method()));
    // Kept in a local because killer nulls form during the call.
    TForm* target = form;
    log.clear();
    target->Perform(WM_TEST);
    // Only killer logs: once the form is freed, neither the rest of the before chain, the form's
    // procedure nor the after chain runs.
    EXPECT_EQ(log, (Log{"killer"}));
    EXPECT_TRUE(alive.isNull());
    // The record goes with the posted release message.
    EXPECT_TRUE(PumpUntil([] { return !HasPendingMessages(); }));
    // A new form at the same address starts without the old hooks.
    form = new TLoggingForm(&owner, log);
    EXPECT_EQ(Dispatch(), (Log{"form"}));
    // killer was registered on the freed form; the new form has no hooks, so unregistering fails.
    EXPECT_FALSE(UnregisterWndProcHook(form, hoBefore, killer.Method()));
}

}  // namespace
