/*
 * Implements the byte streams. TStream builds Size, the all-or-error ReadBuffer and WriteBuffer,
 * and CopyFrom on the virtual Read, Write and Seek of each subclass. THandleStream drives read,
 * write, lseek and ftruncate on a descriptor it does not close. TFileStream opens that descriptor
 * itself, keeps it in an owning TFileHandle and takes an flock for the share mode. TMemoryStream
 * keeps its bytes in a vector with its own position, and loads or saves files through the file
 * streams.
 */
#include "platform/rtl/Streams.h"

#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

const TClassInfo& TStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TStream>("TStream");
    return info;
}

const TClassInfo& THandleStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<THandleStream>("THandleStream", nullptr);
    return info;
}

const TClassInfo& TFileStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TFileStream>("TFileStream", nullptr);
    return info;
}

const TClassInfo& TMemoryStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TMemoryStream>("TMemoryStream");
    return info;
}

int64_t TStream::Size()
{
    // The size is found by seeking to the end and back, so the stream must be seekable; on a
    // descriptor stream the shared offset moves while this runs.
    int64_t pos = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // Count 0 means the whole source: it is rewound first, so bytes before its current position
    // are copied too.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    // The buffer holds at most 64 KiB, so copying 150000 bytes moves 65536, 65536, then 18928.
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(count, 64 * 1024)));
    while (count > 0) {
        int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        count -= n;
    }
    return total;
}

// --- descriptors ---------------------------------------------------------

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept
{
    // Without this check, a self-move would close the descriptor before taking it back.
    if (this != &other) {
        Close();
        FFd = other.Release();
    }
    return *this;
}

void TFileHandle::Close()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

int64_t THandleStream::Read(void* buffer, int64_t count)
{
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError("Stream read error: " + SysErrorMessage(errno));
        // A zero return is end of file: the loop stops and the short count is returned.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count)
{
    const char* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A full device after some bytes returns the partial count, as TStream::Write
            // promises; a full device before any byte throws.
            if (errno == ENOSPC && done > 0)
                break;
            throw EWriteError("Stream write error: " + SysErrorMessage(errno));
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
    off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (r < 0)
        throw EStreamError("Stream seek error: " + SysErrorMessage(errno));
    return r;
}

void THandleStream::SetSize(int64_t size)
{
    if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0)
        throw EStreamError("Stream size error: " + SysErrorMessage(errno));
    // Shrinking below the current position pulls the position back to the new end.
    if (Position() > size)
        Seek(size, soBeginning);
}

// --- named files ---------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : THandleStream(-1), FFileName(fileName)
{
    // FFile owns the descriptor that Open returns; if Open throws after opening, the already built
    // member FFile is destroyed and closes it.
    FHandle = Open(fileName, mode, FFile);
}

int TFileStream::Open(const std::string& fileName, uint16_t mode, TFileHandle& owner)
{
    // fmCreate sets all of its high bits, so a partial match is not a create; a create always
    // opens read-write.
    const bool create = (mode & fmCreate) == fmCreate;
    // For example, fmOpenRead | fmShareDenyWrite (0x20) gives access 0 and share 0x20, so the file
    // is opened O_RDONLY with a shared lock.
    const uint16_t access = create ? fmOpenReadWrite : (mode & 0x3);
    const uint16_t share = mode & 0xF0;
    int flags = O_CLOEXEC;
    flags |= access == fmOpenRead ? O_RDONLY : (access == fmOpenWrite ? O_WRONLY : O_RDWR);
    auto fail = [&](const std::string& reason) -> int {
        if (create)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
    };
    if (!create && access > fmOpenReadWrite)
        fail("Bad open mode");

    const std::string osName = AnsiToOsPath(fileName);
    // Truncation waits until the lock is held, so a refused create leaves
    // the other opener's content alone.
    int fd;
    do
        fd = ::open(osName.c_str(), flags | (create ? O_CREAT : 0), 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail(SysErrorMessage(errno));
    // Ownership is taken at once, so every fail below closes the descriptor.
    owner = TFileHandle(fd);

    int lock = 0;
    if (share == fmShareExclusive)
        lock = LOCK_EX;
    else if (share == fmShareDenyWrite || share == fmShareDenyRead)
        lock = access == fmOpenRead ? LOCK_SH : LOCK_EX;
    if (lock && ::flock(fd, lock | LOCK_NB) != 0)
        fail(errno == EWOULDBLOCK ? "The file is in use." : SysErrorMessage(errno));
    if (create && ::ftruncate(fd, 0) != 0)
        fail(SysErrorMessage(errno));
    return fd;
}

// --- memory --------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    // Reads the bytes left after the position, capped at count and never negative: size 10 at
    // position 4 with count 100 reads 6, and a position past the end reads 0.
    int64_t n = std::clamp<int64_t>(Size() - FPosition, 0, std::max<int64_t>(count, 0));
    if (n > 0)
        std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // Growing the vector value-initializes new bytes: at position 20 on 10 bytes, writing 5 makes
    // 25 bytes with bytes 10 to 19 zero.
    if (FPosition + count > Size())
        FData.resize(static_cast<size_t>(FPosition + count));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? FPosition : Size());
    if (base + offset < 0)
        throw EStreamError("Stream seek error: negative position");
    FPosition = base + offset;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t size)
{
    // A negative size empties the buffer, and the position is clamped to the new end.
    FData.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    // ReadBuffer throws EReadError if the source delivers fewer than Size() bytes.
    source.SetPosition(0);
    int64_t size = source.Size();
    SetSize(size);
    FPosition = 0;
    source.ReadBuffer(FData.data(), size);
}

void TMemoryStream::SaveToStream(TStream& dest) const
{
    dest.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    // A read-only deny-write open takes a shared lock, so concurrent loads coexist, but a writer
    // that asks for a share mode is refused.
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const
{
    TAtomicFileStream file(fileName);
    SaveToStream(file);
    // Commit runs only after every byte was written; an exception from SaveToStream skips it.
    file.Commit();
}
