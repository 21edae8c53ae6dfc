/*
 * Converts UTF-8 text to GBK or GB2312 with iconv. One helper does the conversion and records
 * whether any input had to be replaced; toGbk keeps its output and fitsGb2312 only its flag.
 */
#include "demo/gbk.h"

#include <cerrno>
#include <iconv.h>

namespace sonavi::demo {
namespace {

// Converts and reports whether any character had to be replaced.
std::string convert(std::string_view utf8, const char* to, bool& lossy)
{
    lossy = false;
    iconv_t cd = iconv_open(to, "UTF-8");
    // When the converter cannot be opened, the input comes back unchanged and flagged lossy, so
    // fitsGb2312 answers false.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        lossy = true;
        return std::string(utf8);
    }
    std::string out;
    out.reserve(utf8.size());
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char buf[4096];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (rc == static_cast<size_t>(-1)) {
            // A full output buffer is not an error: what was converted is already appended, and
            // the loop continues with an empty buffer.
            if (errno == E2BIG)
                continue;
            // Unconvertible or broken input: skip one UTF-8 sequence.
            lossy = true;
            out.push_back('?');
            // The bad byte and any following continuation bytes (10xxxxxx) are skipped together,
            // so a broken three-byte sequence gives a single '?'.
            size_t skip = 1;
            while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
                ++skip;
            in += skip;
            inLeft -= skip;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string toGbk(std::string_view utf8)
{
    bool lossy = false;
    return convert(utf8, "GBK", lossy);
}

bool fitsGb2312(std::string_view utf8)
{
    bool lossy = false;
    convert(utf8, "GB2312", lossy);
    return !lossy;
}

}  // namespace sonavi::demo
