// Feeds arbitrary bytes to the process code page's decoders (GBK) and back.
// Every output must be well-formed: UTF-8 that decodes, UTF-16 that encodes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/rtl/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = AnsiToWide(bytes);
    const std::string utf8 = AnsiToUtf8(bytes);
    (void)AnsiToUcs4(bytes);
    // Decoding the same bytes by either road gives the same text.
    if (Utf8ToWide(utf8) != wide)
        std::abort();
    (void)WideToAnsi(wide);
    (void)Utf8ToAnsi(bytes);
    (void)Utf8ToWide(bytes);
    for (size_t i = 0; i < size; ++i)
        (void)IsLeadByte(data[i]);
    return 0;
}
