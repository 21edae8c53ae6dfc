#pragma once
// Package files (".npk") and the proxy streams through which the engine
// library opens every data file by name: a file on disk wins; otherwise the
// name is looked up in the index of the registered packages.
//
// Package layout: a 93-byte header ("NGPKG", the package name in 80 bytes,
// then the 64-bit offset of the package's index block, 0 for none), the
// entries' stored bytes, and the index block: a 17-byte table header
// ("NGIDX", version 1, 8 zero bytes) followed by 183-byte entries up to the
// end of the file. Every offset, size and count read from a package is
// checked against the file before use.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/Streams.h"
#include "platform/rtl/StringList.h"

class TNGPackageFile;
class TNGProxyStreamManager;

inline constexpr size_t kNGPackageHeaderSize = 93;
inline constexpr size_t kNGKeySize = 80;
inline constexpr size_t kNGIndexHeaderSize = 17;
inline constexpr size_t kNGIndexEntrySize = 2 + 165 + 16;

enum : uint8_t {
    ngfWithdrawn = 0x10,
    ngfCompressed = 0x40,
    ngfCrc = 0x80,
};

// One packed file: 165 bytes of description, 16 of position.
struct TNGPackageIndexEntry {
    char DataKey[kNGKeySize] = {};
    char PackageName[kNGKeySize] = {};
    uint8_t Flags = 0;
    uint32_t Crc = 0;
    uint64_t Offset = 0;
    uint64_t Size = 0;

    std::string Key() const;  // up to the first zero byte
    std::string Package() const;
    // 183 bytes as stored in an index block.
    void WriteTo(char* out) const;
    static TNGPackageIndexEntry ReadFrom(const char* in);
};

// Upper-cased data key -> entry. Later entries for a key replace earlier ones.
class TNGPackageIndexTable {
public:
    TNGPackageIndexTable();
    ~TNGPackageIndexTable();

    void Add(const TNGPackageIndexEntry& entry);
    // The live (not withdrawn) entry for the key, or none.
    const TNGPackageIndexEntry* Find(const std::string& key) const;
    int Count() const { return keys_.Count(); }
    void Clear();

    // "NGIDX", version 1, 8 zero bytes.
    static std::string TableHeader();

private:
    TStringList keys_;  // sorted, case-insensitive; owns its entry objects
};

class TNGFileStream : public TFileStream {
    SONAVI_CLASS(TNGFileStream, TFileStream)
public:
    TNGFileStream(const std::string& fileName, uint16_t mode) : TFileStream(fileName, mode) {}
};

// An open package with its header.
class TNGPackageFile : public TNGFileStream {
    SONAVI_CLASS(TNGPackageFile, TNGFileStream)
public:
    TNGPackageFile(const std::string& path, uint16_t mode);

    std::string PackageName() const;
    uint64_t IndexOffset() const;
    const char* Header() const { return header_; }
    // Bytes at an absolute offset without moving the stream; false when the
    // range is not in the file.
    bool ReadAt(uint64_t offset, void* buffer, size_t count);

private:
    char header_[kNGPackageHeaderSize] = {};
};

using TNGLogProc = void (*)(TObject* sender, const std::string& text);
// The process-wide log hook; none by default (messages are dropped).
void SetNGLogHook(TNGLogProc hook);
void NGLog(TObject* sender, const std::string& text);

class TNGPackageManager : public TStringList {
    SONAVI_CLASS(TNGPackageManager, TStringList)
public:
    explicit TNGPackageManager(const std::string& baseFolder);
    ~TNGPackageManager() override;

    bool OpenPackage(const std::string& name);
    bool CreatePackage(const std::string& name, const std::string& packageName);
    TNGPackageFile* FindPackageByName(const std::string& packageName);
    bool HasFile(const std::string& name);
    // The live entry for a data key whose package is available, or none.
    const TNGPackageIndexEntry* FindEntry(const std::string& key);

    TNGPackageIndexTable& Index() { return index_; }
    const std::string& BaseFolder() const { return baseFolder_; }
    // Bit 0: open unregistered packages on demand; bit 1: create them.
    uint32_t Options = 0;
    uint16_t OpenMode = fmOpenRead | fmShareDenyWrite;

    // A package file: exists, is at least 93 bytes long, starts with "NGPKG".
    bool IsPackage(const std::string& path);

private:
    bool Register(const std::string& path, std::unique_ptr<TNGPackageFile> file);
    void LoadIndex(TNGPackageFile& file);

    TStringList byName_;  // upper-cased package names -> package files
    TNGPackageIndexTable index_;
    std::string baseFolder_;
};

// One file to put into a package.
struct TNGPackSource {
    std::string DataKey;   // the name the file is opened by
    std::string FileName;  // where its bytes are now
    bool Compress = false;
};

// Writes a package with its index, replacing the file only once it is
// complete. Raises EFCreateError/EReadError/EConvertError.
void BuildPackage(const std::string& path, const std::string& packageName, const std::vector<TNGPackSource>& sources);

// --- proxy streams --------------------------------------------------------

class TNGProxyStream : public THandleStream {
    SONAVI_CLASS(TNGProxyStream, THandleStream)
public:
    // Registers with the proxy stream manager; unregisters when freed.
    TNGProxyStream(const std::string& name, int handle);
    ~TNGProxyStream() override;

    const std::string& Name() const { return name_; }
    virtual const char* Memory() { return nullptr; }
    virtual int64_t DataSize() { return Size(); }
    virtual void SaveToFile(const std::string& /*fileName*/) {}

protected:
    TNGProxyStreamManager& Manager() const { return *manager_; }

private:
    std::string name_;
    TNGProxyStreamManager* manager_;
};

class TNGFileProxyStream : public TNGProxyStream {
    SONAVI_CLASS(TNGFileProxyStream, TNGProxyStream)
public:
    static constexpr uint16_t kCreate = 0xFFFF;
    TNGFileProxyStream(const std::string& name, uint16_t mode);

private:
    static int OpenFile(const std::string& name, uint16_t mode, TFileHandle& owner);
    TFileHandle file_;
};

// One package entry, read in place. The package lock is held for the life of
// the stream, so it must be freed on the thread that made it.
class TNGPackFileProxyStream : public TNGProxyStream {
    SONAVI_CLASS(TNGPackFileProxyStream, TNGProxyStream)
public:
    explicit TNGPackFileProxyStream(const std::string& name);
    ~TNGPackFileProxyStream() override;

    bool Valid() const { return package_ != nullptr; }
    const TNGPackageIndexEntry& Entry() const { return entry_; }

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(entry_.Size); }
    void SetSize(int64_t size) override;
    int64_t DataSize() override { return Size(); }
    void SaveToFile(const std::string& fileName) override;

private:
    TNGPackageFile* package_ = nullptr;  // not owned
    TNGPackageIndexEntry entry_;
    int64_t position_ = 0;
};

class TNGMemoryProxyStream : public TNGProxyStream {
    SONAVI_CLASS(TNGMemoryProxyStream, TNGProxyStream)
public:
    // Copies, checks and inflates the source's content. Raises on failure.
    explicit TNGMemoryProxyStream(TNGProxyStream& source);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }
    void SetSize(int64_t size) override;
    const char* Memory() override { return block_.data(); }
    int64_t DataSize() override { return size_; }
    void SaveToFile(const std::string& fileName) override;

private:
    std::vector<char> block_;  // content plus a terminating zero byte
    int64_t size_ = 0;
    int64_t position_ = 0;
};

class TNGProxyStreamManager : public TPersistent {
    SONAVI_CLASS(TNGProxyStreamManager, TPersistent)
public:
    TNGProxyStreamManager() = default;
    // Frees the streams still open (CloseAll): a stream must not outlive the
    // manager.
    ~TNGProxyStreamManager() override;

    // Never raises; a failure is a null result and a log message.
    std::unique_ptr<TNGProxyStream> Open(const std::string& name, bool toMemory);
    int OpenCount();
    // Frees every stream still open; their holders must not use them again.
    void CloseAll();

    // Locks, taken in this order.
    std::recursive_mutex& PackageLock() { return packageLock_; }
    void Register(TNGProxyStream* stream);
    void Unregister(TNGProxyStream* stream);

private:
    std::recursive_mutex packageLock_;
    std::mutex listLock_;
    std::vector<TNGProxyStream*> streams_;
};

// The process's single instances, made on first use: the package manager
// (based in the executable's folder) and, after it, the proxy stream manager.
TNGPackageManager& NGPackageManager();
TNGProxyStreamManager& NGProxyStreamManager();

// Forward to the manager's Open; the caller owns the stream.
bool OpenProxyStream(const std::string& name, bool toMemory, std::unique_ptr<TNGProxyStream>& stream);
bool OpenProxyStreamW(const std::u16string& name, bool toMemory, std::unique_ptr<TNGProxyStream>& stream);

// The name rule of Open: both slashes become the path delimiter, then each
// pair of delimiters becomes one (left to right, so three make two).
std::string NormalizeProxyName(const std::string& name);

// zlib's CRC-32 and whole-buffer inflation (output capped; raises
// EReadError on corrupt or oversized data).
uint32_t NGCrc32(const void* data, size_t size);
std::vector<char> NGInflate(const char* data, size_t size, size_t maxOutput);
