#include "playcore/MdrThreadTimer.h"

#include "platform/log/Log.h"

#include <QTimer>
#include <exception>

TMdrThreadTimer::TMdrThreadTimer(uint32_t intervalMs)
    : FInterval(intervalMs == 0 ? 1 : intervalMs), FApplyMessage(RegisterWindowMessage("MdrThreadTimer_Apply")),
      FOwnerThread(GetCurrentThreadId()), FTimer(std::make_unique<QTimer>()),
      FWindow(std::make_unique<TMessageWindow>([this](TMessage& m) { Apply(m); }))
{
    // Coarse: within 5 % of the interval, so its wake-ups merge with the
    // other timers of the loop.
    FTimer->setTimerType(Qt::CoarseTimer);
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Tick(); });
}

TMdrThreadTimer::~TMdrThreadTimer()
{
    // The window first: an apply still queued must not reach a timer that is gone.
    FWindow.reset();
    FTimer.reset();
}

void TMdrThreadTimer::SetInterval(uint32_t ms)
{
    FInterval.store(ms == 0 ? 1 : ms);
    Changed();
}

void TMdrThreadTimer::SetEnabled(bool enabled)
{
    if (FEnabled.exchange(enabled) != enabled)
        Changed();
}

// The QTimer belongs to the creating thread: others hand the change over.
void TMdrThreadTimer::Changed()
{
    if (GetCurrentThreadId() == FOwnerThread) {
        TMessage apply{FApplyMessage};
        Apply(apply);
        return;
    }
    if (!FApplyQueued.exchange(true) && !FWindow->Post(FApplyMessage))
        FApplyQueued.store(false);
}

// Creating thread. Reads the latest state, so one queued apply covers any
// number of changes made before it runs.
void TMdrThreadTimer::Apply(TMessage& message)
{
    if (message.Msg != FApplyMessage)
        return;
    FApplyQueued.store(false);
    const int interval = static_cast<int>(FInterval.load());
    if (!FEnabled.load()) {
        FTimer->stop();
    } else if (!FTimer->isActive() || FTimer->interval() != interval) {
        FTimer->start(interval);  // a new interval counts from now
    }
}

void TMdrThreadTimer::Tick()
{
    if (!FEnabled.load() || !OnTimer)
        return;
    try {
        OnTimer();
    } catch (const std::exception& e) {
        logging::Error(std::string("Timer handler failed: ") + e.what());
    } catch (...) {
        logging::Error("Timer handler failed");
    }
}
