#pragma once
// The engine timer: a component that turns a periodic timer
// thread (the multimedia timer stand-in, vcl/MMTimer.h) into a tick on the
// thread that created it (the main thread), through a hidden window.
//
// Per period the timer thread first sends the count message to the hidden
// window (it waits until the main thread has taken it, so ticks cannot pile
// up faster than the main thread takes them), then posts the tick message.
// The tick runs Tick on the main thread: LastTick, the listeners, OnTimer.
// An error there goes to the application's standard error handler and the
// timer keeps running.
//
// The main thread must serve its messages for ticks to arrive: its Qt
// event loop does, as do ProcessPendingMessages and WaitForThread.
//
// A timer that serves a basic object (Serve) ticks only while there is
// work: a message queued on the object, a timed event of it falling due,
// or a listener. In between its thread sleeps without waking (held); a
// post to the object resumes it at once, so the request is fetched by the
// tick that follows, and a timed event ends the hold when it falls due.
// A timer that serves nothing ticks every period, for its OnTimer.

#include "nglib/NGBasic.h"
#include "platform/rtl/Component.h"
#include "platform/vcl/MessageWindow.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using TNotifyEvent = std::function<void(TObject* sender)>;

class TNGTimer : public TComponent, private TNGWorkWatcher {
    SONAVI_CLASS(TNGTimer, TComponent)
public:
    // The timer's window messages.
    static constexpr uint32_t WM_NGTIMER_TICK = WM_USER + 100;  // posted per period: runs Tick
    static constexpr uint32_t WM_NGTIMER_TICKNOTICE =
        WM_USER + 101;                                           // to each listener: WParam the timer, LParam LastTick
    static constexpr uint32_t WM_NGTIMER_COUNT = WM_USER + 102;  // sent per period: counts

    explicit TNGTimer(TComponent* owner = nullptr);
    // Stops the timer, then releases the hidden window.
    ~TNGTimer() override;

    // Milliseconds, 10 after construction. Setting it while enabled restarts
    // the timer with it; the start clamps it to the capabilities (1 to
    // 1 000 000) and the property keeps the clamped value.
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t value);
    // False after construction. Setting it to its current value does
    // nothing. A timer that cannot start stays disabled, silently.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);

    // Called with the timer as sender at every tick.
    TNotifyEvent OnTimer;

    // The millisecond clock at construction and at every tick.
    uint32_t LastTick() const { return FLastTick; }
    // Periods counted since the last start (the count message).
    uint32_t TickCounter() const { return FTickCounter.load(std::memory_order_relaxed); }
    // The hidden window that takes the timer's messages.
    HWND Handle() const { return FWindow->Handle(); }

    // The object whose ProcessMessages OnTimer calls: from now on the timer
    // ticks only while that object has work or a listener is added (see
    // above). Not owned; when it goes, the timer stays held. None: tick
    // every period again.
    void Serve(TNGBasicObject* object);
    TNGBasicObject* ServedObject() const { return FServed; }

    // Listeners get the tick notice, in the order they were added (each
    // once); while there is one, the timer ticks every period. Not owned;
    // remove one before it goes.
    void AddListener(TMessageTarget* listener);
    void RemoveListener(TMessageTarget* listener);
    int ListenerCount() const { return static_cast<int>(FListeners.size()); }

protected:
    // Does nothing while the application is terminating; otherwise sets
    // LastTick, dispatches the tick notice to each listener, calls OnTimer.
    virtual void Tick();

private:
    void Start();
    void Stop();
    void WndProc(TMessage& message);
    // Holds or resumes the running event by the served object's work.
    void UpdateHold();
    void WorkQueued(TNGBasicObject* object) override;
    void WatchedObjectGone(TNGBasicObject* object) override;

    std::unique_ptr<TMessageWindow> FWindow;
    uint32_t FInterval = 10;
    bool FEnabled = false;
    uint32_t FEventId = 0;  // the running periodic event, 0 when stopped
    uint32_t FLastTick;
    std::atomic<uint32_t> FTickCounter{0};
    std::vector<TMessageTarget*> FListeners;
    bool FServing = false;
    TNGBasicObject* FServed = nullptr;
};
