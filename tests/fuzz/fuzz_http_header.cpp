// Feeds arbitrary bytes, line by line, to the response header reader the
// page client and the audio feed run inside libcurl's header callback, and
// checks what it keeps stays in range.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/http/HttpHead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    THttpHead head;
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        const size_t len = eol == std::string_view::npos ? rest.size() : eol + 1;
        head.Read(rest.substr(0, len));
        rest.remove_prefix(len);
        if (head.StatusCode < 0 || head.ContentLength < -1 || head.RangeTotal == 0 || head.RangeTotal < -1)
            std::abort();
        (void)IsTextType(head.ContentType);
    }
    return 0;
}
