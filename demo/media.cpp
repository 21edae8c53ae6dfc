#include "demo/media.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <vector>

namespace sonavi::demo {
namespace {

// A stalled stream holds its worker thread; this bounds how long.
constexpr auto kStallHold = std::chrono::seconds(120);

// httplib 0.11 neither clips a range's end to the file nor refuses a range
// that starts past it (it sends a wrapped-around Content-Length); fix the
// ranges up before it slices. False when no range can be satisfied.
bool normaliseRanges(httplib::Ranges& ranges, size_t size)
{
    for (auto& [first, last] : ranges) {
        if (first < 0) {
            if (last <= 0)
                return false;  // "-N": the last N bytes
            continue;
        }
        if (static_cast<size_t>(first) >= size || (last >= 0 && last < first))
            return false;
        if (last >= 0 && static_cast<size_t>(last) >= size)
            last = static_cast<ssize_t>(size) - 1;
    }
    return true;
}

}  // namespace

void serveSongFile(const ServerContext& ctx, const Song& song, const httplib::Request& req, httplib::Response& res,
                   StreamMode mode, size_t limit)
{
    const int fd = ::open(song.file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        res.status = 404;
        return;
    }
    const auto size = static_cast<size_t>(st.st_size);
    // The request is ours to adjust: httplib hands the same object to its
    // range slicing after this handler returns.
    auto& ranges = const_cast<httplib::Request&>(req).ranges;
    if (!normaliseRanges(ranges, size)) {
        ::close(fd);
        ranges.clear();
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.set_content("", song.mimeType);
        return;
    }
    auto sent = ctx.log->counterFor(res);
    Shutdown* shutdown = ctx.shutdown;
    // httplib slices Range requests itself and asks us for (offset, length).
    res.set_content_provider(
        size, song.mimeType,
        [fd, mode, limit, sent, shutdown](size_t offset, size_t length, httplib::DataSink& sink) {
            if (mode != StreamMode::Whole && offset >= limit) {
                if (mode == StreamMode::Stall)
                    shutdown->waitFor(kStallHold);
                return false;  // closes the connection short of Content-Length
            }
            size_t want = std::min<size_t>(length, 64 * 1024);
            if (mode != StreamMode::Whole)
                want = std::min(want, limit - offset);
            std::vector<char> buf(want);
            const ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(offset));
            if (got <= 0)
                return false;
            if (!sink.write(buf.data(), static_cast<size_t>(got)))
                return false;
            *sent += static_cast<size_t>(got);
            return true;
        },
        [fd](bool) { ::close(fd); });
    res.set_header("Accept-Ranges", "bytes");
}

}  // namespace sonavi::demo
