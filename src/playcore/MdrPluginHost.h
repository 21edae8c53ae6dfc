#pragma once
// Answers to the requests a visualisation plug-in sends its host window:
// WM_USER with the request number in the second parameter (LParam), as
// plug-ins send it. Main thread, inside the core's window procedure.

#include "platform/vcl/MessageWindow.h"

#include <cstdint>
#include <string>

constexpr LPARAM kIpcGetVersion = 0;
constexpr LPARAM kIpcGetIniFile = 334;
constexpr LPARAM kIpcGetApiService = 3025;
constexpr LRESULT kMdrHostVersion = 0x5010;

struct TMdrPluginHostInfo {
    // Zero-terminated, alive as long as the window: plug-ins keep the
    // address they are given.
    const std::string* iniPath = nullptr;
    uintptr_t serviceEntry = 0;
};

// True when the message was one of the three requests the host answers
// (version, settings file, service entry); its Result then holds the
// answer and the message must go no further.
bool AnswerPluginRequest(TMessage& message, const TMdrPluginHostInfo& info);
