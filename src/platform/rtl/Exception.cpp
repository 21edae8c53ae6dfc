#include "platform/rtl/Exception.h"

#include <cstring>

std::string SysErrorMessage(int errorCode)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    return strerror_r(errorCode, buf, sizeof buf);
}

void RaiseLastOSError(const std::string& what, int errorCode)
{
    throw EOSError(what + ": " + SysErrorMessage(errorCode), errorCode);
}
