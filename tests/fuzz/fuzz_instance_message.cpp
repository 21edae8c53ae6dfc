// Feeds arbitrary lines to the single-instance message decoder; whatever
// it accepts must encode and decode back to the same message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/os/SingleInstance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    os::InstanceMessage message;
    if (!os::DecodeInstanceMessage(line, message))
        return 0;
    os::InstanceMessage back;
    if (!os::DecodeInstanceMessage(os::EncodeInstanceMessage(message), back) || back.Name != message.Name ||
        back.Number != message.Number || back.WParam != message.WParam || back.LParam != message.LParam)
        std::abort();
    return 0;
}
