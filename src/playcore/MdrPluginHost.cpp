/*
 * Answers WM_USER requests from plug-ins, chosen by LParam. A known request sets Result, logs the
 * answer and returns true. Anything else returns false, so the caller passes it on.
 */
#include "playcore/MdrPluginHost.h"

#include "platform/log/Log.h"

bool AnswerPluginRequest(TMessage& message, const TMdrPluginHostInfo& info)
{
    if (message.Msg != WM_USER)
        return false;
    switch (message.LParam) {
    case kIpcGetVersion:
        message.Result = kMdrHostVersion;
        logging::NameValue("IPC_GETVERSION", "5010");
        return true;
    case kIpcGetIniFile:
        // The address of the string's own characters, or 0 when no path is set.
        message.Result = info.iniPath ? reinterpret_cast<LRESULT>(info.iniPath->c_str()) : 0;
        logging::NameValue("IPC_GETINIFILE", info.iniPath ? *info.iniPath : std::string());
        return true;
    case kIpcGetApiService:
        message.Result = static_cast<LRESULT>(info.serviceEntry);
        logging::Message("Get waAPIServiceEntry");
        return true;
    default:
        return false;
    }
}
