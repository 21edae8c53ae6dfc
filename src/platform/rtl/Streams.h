#pragma once
// Byte streams: over a file descriptor, a named file, or memory.

#include "platform/rtl/Classes.h"

#include <cstdint>
#include <vector>

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// Open modes: one access mode, or fmCreate (create or truncate, read and
// write), combined with one share mode.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
// Share modes are kept with flock(2), which is advisory and knows only
// shared and exclusive: fmShareExclusive takes an exclusive lock;
// fmShareDenyWrite and fmShareDenyRead take a shared lock when reading only
// and an exclusive one with write access; fmShareCompat and
// fmShareDenyNone take none. So only opens that ask for a share mode see
// each other, and two read-only deny-write opens coexist. A conflict makes
// the open fail at once with EFOpenError (EFCreateError for fmCreate).
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream : public TObject {
    SONAVI_CLASS(TStream, TObject)
public:
    // Bytes moved; fewer than count only at the end (reading) or on a full
    // device (writing).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // New position from the beginning. EStreamError when it would be negative.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }

    // All or an error: EReadError / EWriteError on a short transfer.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // count 0 copies the whole source from its beginning. Returns the bytes
    // copied; EReadError when the source ends early.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A descriptor that closes itself; move-only.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int fd) : FFd(fd) {}
    TFileHandle(TFileHandle&& other) noexcept : FFd(other.Release()) {}
    TFileHandle& operator=(TFileHandle&& other) noexcept;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    ~TFileHandle() { Close(); }

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release()
    {
        int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Close();

private:
    int FFd = -1;
};

// Over a descriptor it does not own.
class THandleStream : public TStream {
    SONAVI_CLASS(THandleStream, TStream)
public:
    explicit THandleStream(int handle) : FHandle(handle) {}
    int Handle() const { return FHandle; }

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;

protected:
    int FHandle;
};

class TFileStream : public THandleStream {
    SONAVI_CLASS(TFileStream, THandleStream)
public:
    // fileName in the process code page. EFOpenError / EFCreateError carry
    // the name and the system's reason.
    TFileStream(const std::string& fileName, uint16_t mode);
    const std::string& FileName() const { return FFileName; }

private:
    static int Open(const std::string& fileName, uint16_t mode, TFileHandle& owner);
    std::string FFileName;
    TFileHandle FFile;
};

class TMemoryStream : public TStream {
    SONAVI_CLASS(TMemoryStream, TStream)
public:
    int64_t Read(void* buffer, int64_t count) override;
    // Writing past the end grows the stream; a gap left by seeking beyond
    // the end reads as zeros.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t size) override;

    const char* Memory() const { return FData.data(); }
    char* Memory() { return FData.data(); }
    void Clear();
    void LoadFromStream(TStream& source);  // whole source from its beginning
    void SaveToStream(TStream& dest) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

private:
    std::vector<char> FData;
    int64_t FPosition = 0;
};
