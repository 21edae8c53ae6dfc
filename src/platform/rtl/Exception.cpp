#include "rtl/Exception.h"

#include <cstring>

void RaiseLastOSError(const std::string& what, int errorCode)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(errorCode, buf, sizeof buf);
    throw EOSError(what + ": " + text, errorCode);
}
