#pragma once
// Serves the calling thread's message queue, as a thread without an event
// loop does, until pred holds; false when the time is up first.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/vcl/MessageWindow.h"
#include "platform/vcl/SyncObjs.h"

template <class Pred>
bool ServeMessagesUntil(Pred pred, uint32_t timeoutMs)
{
    TEvent never;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        if (MsgWaitForEvent(never, static_cast<uint32_t>(std::min<long long>(left, 20)), QS_ALLINPUT) ==
            TMsgWaitResult::Message)
            ProcessPendingMessages();
    }
    return true;
}
