#include "media.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <vector>

namespace sonavi::demo {
namespace {

// A stalled stream holds its worker thread; this bounds how long.
constexpr auto kStallHold = std::chrono::seconds(120);

bool rangesSatisfiable(const httplib::Ranges& ranges, size_t size) {
    for (const auto& [first, last] : ranges) {
        if (first < 0) {
            if (last <= 0) return false;  // "-N": the last N bytes
        } else if (static_cast<size_t>(first) >= size || (last >= 0 && last < first)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void serveSongFile(const ServerContext& ctx, const Song& song, const httplib::Request& req, httplib::Response& res,
                   StreamMode mode, size_t limit) {
    const int fd = ::open(song.file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        res.status = 404;
        return;
    }
    const auto size = static_cast<size_t>(st.st_size);
    if (!rangesSatisfiable(req.ranges, size)) {
        ::close(fd);
        // httplib 0.11 answers a range past the end with 206 and a wrapped-around
        // Content-Length; answer 416 ourselves and keep it from slicing this body.
        const_cast<httplib::Request&>(req).ranges.clear();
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
                if (mode == StreamMode::Stall) shutdown->waitFor(kStallHold);
                return false;  // closes the connection short of Content-Length
            }
            size_t want = std::min<size_t>(length, 64 * 1024);
            if (mode != StreamMode::Whole) want = std::min(want, limit - offset);
            std::vector<char> buf(want);
            const ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(offset));
            if (got <= 0) return false;
            if (!sink.write(buf.data(), static_cast<size_t>(got))) return false;
            *sent += static_cast<size_t>(got);
            return true;
        },
        [fd](bool) { ::close(fd); });
    res.set_header("Accept-Ranges", "bytes");
}

}  // namespace sonavi::demo
