/*
 * Reads and writes .npk package files, and serves named data through proxy streams that come
 * either from a plain file on disk or from an entry inside a registered package. TNGPackageManager
 * owns the open TNGPackageFile objects and loads each package's index block into one shared
 * TNGPackageIndexTable. According to Options, it can also open or create packages on demand.
 * BuildPackage writes a package and its index in one pass. TNGProxyStreamManager::Open tries the
 * disk first, then the index under the package lock, and copies compressed entries (or any stream
 * when asked) into a TNGMemoryProxyStream holding checked, inflated bytes. Every proxy stream
 * registers with that manager for its whole life, and the two process-wide managers are built in a
 * fixed order so that package files outlive the streams reading them.
 */
#include "nglib/NGPackage.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Only these five letters are copied or compared, never the string's terminating zero.
constexpr char kPackageMagic[] = "NGPKG";
// Starts each index block; LoadIndex accepts a block only when these five bytes and kIndexVersion
// both match.
constexpr char kIndexMagic[] = "NGIDX";
constexpr uint32_t kIndexVersion = 1;
// Inflated entries larger than this are refused.
constexpr size_t kMaxInflated = 256u * 1024 * 1024;

// Atomic so SetNGLogHook may swap the hook while other threads log; NGLog loads it once per
// message.
std::atomic<TNGLogProc> g_logHook{nullptr};

// Reads 8 bytes as little-endian: the loop starts at the last byte so it ends up most significant,
// e.g. bytes 01 02 00 00 00 00 00 00 give 0x0201 = 513.
uint64_t Get64(const char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}
uint32_t Get32(const char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}
// Writes v least significant byte first, the inverse of Get64, so values round-trip through
// WriteTo and ReadFrom whatever the host byte order.
void Put64(char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// strnlen stops at width, so a field filled with 80 non-zero bytes still yields 80 characters
// without reading past it.
std::string Field(const char* field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

// Copies text into a zero-padded field; false when it does not fit with at
// least one zero byte behind it.
bool SetField(char* field, size_t width, const std::string& text)
{
    // Equal length is refused too, so an 80-byte field takes at most 79 characters and always ends
    // in a zero.
    if (text.size() >= width)
        return false;
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), text.size());
    return true;
}

std::string FileNameOnly(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only a dot after the last slash counts as an extension: "data/map.bin" gives "data/map.npk",
// while "dir.v2/map" gives "dir.v2/map.npk".
std::string ChangeExt(const std::string& name, const std::string& ext)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return name.substr(0, dot) + ext;
    return name + ext;
}

// Wraps an entry as a TObject so the index's string list can hold it beside its key.
class TNGIndexItem : public TObject {
public:
    explicit TNGIndexItem(const TNGPackageIndexEntry& e) : Entry(e) {}
    TNGPackageIndexEntry Entry;
};

// Resolves the running executable through /proc/self/exe and returns its folder with a trailing
// slash; on failure it returns an empty string, so package names get no folder prefix.
std::string ExeFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return OsPathToAnsi(exe.parent_path().string()) + "/";
}

}  // namespace

// Class records: these are made by name only by their own code.
const TClassInfo& TNGFileStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGFileStream>("TNGFileStream", nullptr);
    return info;
}
const TClassInfo& TNGPackageFile::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGPackageFile>("TNGPackageFile", nullptr);
    return info;
}
const TClassInfo& TNGPackageManager::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGPackageManager>("TNGPackageManager", nullptr);
    return info;
}
const TClassInfo& TNGProxyStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGProxyStream>("TNGProxyStream", nullptr);
    return info;
}
const TClassInfo& TNGFileProxyStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGFileProxyStream>("TNGFileProxyStream", nullptr);
    return info;
}
const TClassInfo& TNGPackFileProxyStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGPackFileProxyStream>("TNGPackFileProxyStream", nullptr);
    return info;
}
const TClassInfo& TNGMemoryProxyStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGMemoryProxyStream>("TNGMemoryProxyStream", nullptr);
    return info;
}
const TClassInfo& TNGProxyStreamManager::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGProxyStreamManager>("TNGProxyStreamManager", nullptr);
    return info;
}

// crc32 takes a uInt length, so large buffers are fed in pieces of at most 2^30 bytes; the running
// value carries across pieces, giving the same CRC as one call over the whole buffer.
uint32_t NGCrc32(const void* data, size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

namespace {

// An inflate stream that ends itself.
class TInflateStream {
public:
    // The z_stream is zero-initialised, so zalloc, zfree and opaque are null and zlib uses its
    // default allocator; a failed start raises before any data is touched.
    TInflateStream()
    {
        if (inflateInit(&stream_) != Z_OK)
            throw EReadError("Cannot start inflation");
    }
    // Runs even when NGInflate raises mid-stream, so zlib's state is released on every exit path.
    ~TInflateStream() { inflateEnd(&stream_); }
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;
    z_stream* operator->() { return &stream_; }
    z_stream* Get() { return &stream_; }

private:
    z_stream stream_{};
};

}  // namespace

// Inflates one complete zlib stream 64 KiB at a time and stops at Z_STREAM_END; any input after
// the stream's end is ignored.
std::vector<char> NGInflate(const char* data, size_t size, size_t maxOutput)
{
    TInflateStream zs;
    std::vector<char> out;
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs->avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
    int rc = Z_OK;
    char buffer[64 * 1024];
    while (rc != Z_STREAM_END) {
        zs->next_out = reinterpret_cast<Bytef*>(buffer);
        zs->avail_out = sizeof buffer;
        rc = inflate(zs.Get(), Z_NO_FLUSH);
        // Any other code, such as Z_BUF_ERROR or Z_DATA_ERROR, is reported as corrupt input.
        if (rc != Z_OK && rc != Z_STREAM_END)
            throw EReadError("Corrupt compressed data");
        const size_t produced = sizeof buffer - zs->avail_out;
        // Checked before appending, so out never grows past maxOutput; with the 256 MiB cap, the
        // chunk that would make it 256 MiB plus one byte raises instead.
        if (out.size() + produced > maxOutput)
            throw EReadError("Compressed data too large");
        out.insert(out.end(), buffer, buffer + produced);
        // A Z_OK round that produced nothing with no input left cannot progress, so it is reported
        // as truncated data.
        if (rc == Z_OK && produced == 0 && zs->avail_in == 0)
            throw EReadError("Compressed data ends early");
    }
    return out;
}

void SetNGLogHook(TNGLogProc hook)
{
    g_logHook.store(hook);
}

// Without a hook the message is dropped; the hook runs on the caller's thread with no lock held.
void NGLog(TObject* sender, const std::string& text)
{
    if (TNGLogProc hook = g_logHook.load())
        hook(sender, text);
}

// --- index ---------------------------------------------------------------

std::string TNGPackageIndexEntry::Key() const
{
    return Field(DataKey, kNGKeySize);
}
std::string TNGPackageIndexEntry::Package() const
{
    return Field(PackageName, kNGKeySize);
}

// Layout of the 183 bytes: two zero bytes, DataKey at 2..81, PackageName at 82..161, Flags at 162,
// Crc at 163..166, Offset at 167..174, Size at 175..182, integers little-endian; the memset keeps
// the leading two bytes zero.
void TNGPackageIndexEntry::WriteTo(char* out) const
{
    std::memset(out, 0, kNGIndexEntrySize);
    std::memcpy(out + 2, DataKey, kNGKeySize);
    std::memcpy(out + 82, PackageName, kNGKeySize);
    out[162] = static_cast<char>(Flags);
    Put32(out + 163, Crc);
    Put64(out + 167, Offset);
    Put64(out + 175, Size);
}

// Mirror of WriteTo; the leading two bytes are not read, and the caller must supply all 183 bytes.
TNGPackageIndexEntry TNGPackageIndexEntry::ReadFrom(const char* in)
{
    TNGPackageIndexEntry e;
    std::memcpy(e.DataKey, in + 2, kNGKeySize);
    std::memcpy(e.PackageName, in + 82, kNGKeySize);
    e.Flags = static_cast<uint8_t>(in[162]);
    e.Crc = Get32(in + 163);
    e.Offset = Get64(in + 167);
    e.Size = Get64(in + 175);
    return e;
}

// Sorting lets Add and Find look keys up with the list's Find; owning the objects hands every
// TNGIndexItem made in Add to the list.
TNGPackageIndexTable::TNGPackageIndexTable()
{
    keys_.SetSorted(true);
    keys_.SetOwnsObjects(true);
}

TNGPackageIndexTable::~TNGPackageIndexTable() = default;

// Keys are kept as Open looks them up: the name rule applied, upper case.
void TNGPackageIndexTable::Add(const TNGPackageIndexEntry& entry)
{
    // Same normalization and upper-casing as Find, so an entry stored as "maps\a.bin" is found by
    // "MAPS/A.BIN".
    const std::string key = UpperCase(NormalizeProxyName(entry.Key()));
    int at = -1;
    // A key already present is overwritten in place, so the entry from the package loaded last
    // wins, and a withdrawn entry hides an earlier live one.
    if (keys_.Find(key, at)) {
        static_cast<TNGIndexItem*>(keys_.Objects(at))->Entry = entry;
        return;
    }
    keys_.AddObject(key, new TNGIndexItem(entry));
}

const TNGPackageIndexEntry* TNGPackageIndexTable::Find(const std::string& key) const
{
    int at = -1;
    if (!keys_.Find(UpperCase(NormalizeProxyName(key)), at))
        return nullptr;
    const auto& e = static_cast<TNGIndexItem*>(keys_.Objects(at))->Entry;
    // Withdrawn entries stay in the table, keeping older entries for their key hidden, but are
    // reported as absent.
    return (e.Flags & ngfWithdrawn) ? nullptr : &e;
}

void TNGPackageIndexTable::Clear()
{
    keys_.Clear();
}

// 17 bytes: magic at 0..4, version little-endian at 5..8, zeros at 9..16.
std::string TNGPackageIndexTable::TableHeader()
{
    std::string h(kNGIndexHeaderSize, '\0');
    std::memcpy(h.data(), kIndexMagic, 5);
    Put32(h.data() + 5, kIndexVersion);
    return h;
}

// --- package file ----------------------------------------------------------

TNGPackageFile::TNGPackageFile(const std::string& path, uint16_t mode) : TNGFileStream(path, mode)
{
    // An existing file's header is read from offset 0; an empty file gets only the magic, so its
    // name reads empty and its index offset 0.
    if (Size() > 0) {
        SetPosition(0);
        ReadBuffer(header_, kNGPackageHeaderSize);
    } else {
        std::memcpy(header_, kPackageMagic, 5);
    }
    NGLog(this, "LoadPack: " + LowerCase(FileNameOnly(path)));
}

std::string TNGPackageFile::PackageName() const
{
    // Name at header bytes 5..84, cut at its first zero byte.
    return Field(header_ + 5, kNGKeySize);
}

uint64_t TNGPackageFile::IndexOffset() const
{
    // Header bytes 85..92; BuildPackage fills them last, once the index's position is known.
    return Get64(header_ + 85);
}

bool TNGPackageFile::ReadAt(uint64_t offset, void* buffer, size_t count)
{
    // Written as a subtraction so offset plus count cannot overflow: size 100, offset 90, count 20
    // fails because 10 < 20.
    const uint64_t size = static_cast<uint64_t>(Size());
    if (offset > size || size - offset < count)
        return false;
    size_t done = 0;
    while (done < count) {
        // pread reads at an absolute offset and leaves the descriptor's position alone, so callers
        // sharing this handle do not move each other; short reads are continued, and an error or
        // end of file returns false.
        const ssize_t n =
            ::pread(Handle(), static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// --- package manager --------------------------------------------------------

TNGPackageManager::TNGPackageManager(const std::string& baseFolder) : baseFolder_(baseFolder)
{
    // Both lists are sorted for Find; only this list is given ownership of the package files,
    // while byName_ holds the same pointers.
    SetSorted(true);
    SetOwnsObjects(true);
    byName_.SetSorted(true);
}

TNGPackageManager::~TNGPackageManager() = default;

bool TNGPackageManager::IsPackage(const std::string& path)
{
    try {
        // Non-files such as folders are refused before opening; errors from opening or reading are
        // logged and give false.
        if (!std::filesystem::is_regular_file(AnsiToOsPath(path)))
            return false;
        TFileStream probe(path, fmOpenRead | fmShareDenyWrite);
        // A file shorter than a full header is refused, so the five-byte magic read cannot run
        // short.
        if (probe.Size() < static_cast<int64_t>(kNGPackageHeaderSize))
            return false;
        char magic[5];
        probe.ReadBuffer(magic, 5);
        return std::memcmp(magic, kPackageMagic, 5) == 0;
    } catch (const Exception& e) {
        NGLog(this, e.Message());
        return false;
    }
}

bool TNGPackageManager::Register(const std::string& path, std::unique_ptr<TNGPackageFile> file)
{
    // The raw pointer is taken before release hands ownership to this list; byName_ then indexes
    // the same object by its header name, and the index is loaded last. A bad index leaves the
    // package registered with no entries.
    TNGPackageFile* raw = file.get();
    AddObject(UpperCase(path), file.release());
    byName_.AddObject(UpperCase(raw->PackageName()), raw);
    LoadIndex(*raw);
    return true;
}

void TNGPackageManager::LoadIndex(TNGPackageFile& file)
{
    // Offset 0 marks a package without an index, as the header-only file from CreatePackage has.
    const uint64_t at = file.IndexOffset();
    if (at == 0)
        return;
    const uint64_t size = static_cast<uint64_t>(file.Size());
    // The block must start after the package header and leave room for its own 17-byte header;
    // testing at > size first keeps size - at from wrapping.
    if (at < kNGPackageHeaderSize || at > size || size - at < kNGIndexHeaderSize)
        return;
    char header[kNGIndexHeaderSize];
    if (!file.ReadAt(at, header, sizeof header))
        return;
    if (std::memcmp(header, kIndexMagic, 5) != 0 || Get32(header + 5) != kIndexVersion)
        return;
    // Entries must fill the rest of the file exactly: size 719 with the index at 153 leaves 549
    // bytes, three 183-byte entries, while 550 would reject the whole block.
    const uint64_t body = size - at - kNGIndexHeaderSize;
    if (body % kNGIndexEntrySize != 0)
        return;
    const std::string own = UpperCase(file.PackageName());
    char raw[kNGIndexEntrySize];
    for (uint64_t i = 0; i < body / kNGIndexEntrySize; ++i) {
        // A failed read stops the scan but keeps the entries already added.
        if (!file.ReadAt(at + kNGIndexHeaderSize + i * kNGIndexEntrySize, raw, sizeof raw))
            return;
        TNGPackageIndexEntry e = TNGPackageIndexEntry::ReadFrom(raw);
        // An entry must name this package and lie in its data area.
        if (UpperCase(e.Package()) != own || e.Key().empty())
            continue;
        // Data must lie between the header and the index block: with the index at 153, Offset 93
        // with Size 60 fits, Size 61 does not.
        if (e.Offset < kNGPackageHeaderSize || e.Offset > at || at - e.Offset < e.Size)
            continue;
        index_.Add(e);
    }
}

bool TNGPackageManager::OpenPackage(const std::string& name)
{
    // Example: base "/opt/app/" and name "Maps" give the key "/OPT/APP/MAPS.NPK" and the file
    // "/opt/app/Maps.npk".
    const std::string path = UpperCase(baseFolder_ + ChangeExt(name, ".npk"));
    int at = -1;
    // An already registered path counts as success without reopening.
    if (Find(path, at))
        return true;
    // The path is compared upper-cased, but the file is opened by its own name.
    const std::string real = baseFolder_ + ChangeExt(name, ".npk");
    if (!IsPackage(real))
        return false;
    try {
        // Errors from opening the file or reading its header are logged and give false.
        return Register(path, std::make_unique<TNGPackageFile>(real, OpenMode));
    } catch (const Exception& e) {
        NGLog(this, e.Message());
        return false;
    }
}

bool TNGPackageManager::CreatePackage(const std::string& name, const std::string& packageName)
{
    const std::string real = baseFolder_ + ChangeExt(name, ".npk");
    const std::string path = UpperCase(real);
    int at = -1;
    // Refused when either the file path or the package name is already registered.
    if (Find(path, at) || byName_.Find(UpperCase(packageName), at))
        return false;
    try {
        char header[kNGPackageHeaderSize] = {};
        std::memcpy(header, kPackageMagic, 5);
        // A name of 80 or more characters does not fit the field and gives false before any file
        // is written.
        if (!SetField(header + 5, kNGKeySize, packageName))
            return false;
        {
            // The header-only file is closed at the end of this scope before being reopened in
            // OpenMode; its index offset stays 0.
            TFileStream created(real, fmCreate);
            created.WriteBuffer(header, sizeof header);
        }
        return Register(path, std::make_unique<TNGPackageFile>(real, OpenMode));
    } catch (const Exception&) {
        return false;
    }
}

TNGPackageFile* TNGPackageManager::FindPackageByName(const std::string& packageName)
{
    int at = -1;
    // Registered packages are found first; Options then allow a file named after the package to be
    // opened (bit 0) or created (bit 1).
    if (byName_.Find(UpperCase(packageName), at))
        return static_cast<TNGPackageFile*>(byName_.Objects(at));
    // The second lookup is needed because OpenPackage registers under the name in the file's
    // header, which may differ from the file name; a mismatch makes this step fail.
    if ((Options & 1) && OpenPackage(packageName) && byName_.Find(UpperCase(packageName), at))
        return static_cast<TNGPackageFile*>(byName_.Objects(at));
    if ((Options & 2) && CreatePackage(packageName, packageName) && byName_.Find(UpperCase(packageName), at))
        return static_cast<TNGPackageFile*>(byName_.Objects(at));
    return nullptr;
}

const TNGPackageIndexEntry* TNGPackageManager::FindEntry(const std::string& key)
{
    // A key of 80 or more characters is rejected before normalization or lookup.
    if (key.size() >= kNGKeySize)
        return nullptr;
    return index_.Find(key);
}

bool TNGPackageManager::HasFile(const std::string& name)
{
    const TNGPackageIndexEntry* e = FindEntry(name);
    // A live entry is not enough: its package must also be found, which may open or create it
    // according to Options.
    return e && FindPackageByName(e->Package()) != nullptr;
}

void BuildPackage(const std::string& path, const std::string& packageName, const std::vector<TNGPackSource>& sources)
{
    // The header is written first with a zero index offset and rewritten once the index position
    // is known.
    char header[kNGPackageHeaderSize] = {};
    std::memcpy(header, kPackageMagic, 5);
    if (!SetField(header + 5, kNGKeySize, packageName))
        throw EConvertError("Package name too long: " + packageName);

    // Built beside the old package and renamed over it when complete: a
    // failure or a kill keeps the old one.
    TAtomicFileStream out(path);
    out.WriteBuffer(header, sizeof header);
    std::vector<TNGPackageIndexEntry> entries;
    for (const TNGPackSource& src : sources) {
        TMemoryStream content;
        content.LoadFromFile(src.FileName);
        // The file's bytes as loaded; replaced by the compressed form when Compress is set.
        std::string stored(content.Memory(), static_cast<size_t>(content.Size()));
        TNGPackageIndexEntry e;
        // Keys are stored already normalized, so the index lookup keys built from them match the
        // names Open normalizes later.
        if (!SetField(e.DataKey, kNGKeySize, NormalizeProxyName(src.DataKey)))
            throw EConvertError("Data key too long: " + src.DataKey);
        // Cannot fail: packageName already passed the same width check above.
        SetField(e.PackageName, kNGKeySize, packageName);
        if (src.Compress) {
            // compressBound gives the worst-case size; compress2 shrinks bound to the bytes
            // actually written, which the resize keeps.
            uLongf bound = compressBound(static_cast<uLong>(stored.size()));
            std::string packed(bound, '\0');
            if (compress2(reinterpret_cast<Bytef*>(packed.data()), &bound,
                          reinterpret_cast<const Bytef*>(stored.data()), static_cast<uLong>(stored.size()),
                          Z_BEST_COMPRESSION) != Z_OK)
                throw EWriteError("Cannot compress " + src.FileName);
            packed.resize(bound);
            stored = std::move(packed);
            e.Flags |= ngfCompressed;
        }
        // The CRC covers the stored bytes, compressed or not, matching the check
        // TNGMemoryProxyStream makes before inflating.
        e.Flags |= ngfCrc;
        e.Crc = NGCrc32(stored.data(), stored.size());
        // Offsets run on from the header: sources of 10, 20 and 30 stored bytes land at 93, 103
        // and 123, the index at 153, and the file ends at 153 + 17 + 3 × 183 = 719.
        e.Offset = static_cast<uint64_t>(out.Position());
        e.Size = stored.size();
        out.WriteBuffer(stored.data(), static_cast<int64_t>(stored.size()));
        entries.push_back(e);
    }
    const uint64_t indexAt = static_cast<uint64_t>(out.Position());
    const std::string tableHeader = TNGPackageIndexTable::TableHeader();
    out.WriteBuffer(tableHeader.data(), static_cast<int64_t>(tableHeader.size()));
    char raw[kNGIndexEntrySize];
    for (const auto& e : entries) {
        e.WriteTo(raw);
        out.WriteBuffer(raw, sizeof raw);
    }
    // The header is overwritten in place at offset 0 before Commit replaces the target.
    Put64(header + 85, indexAt);
    out.SetPosition(0);
    out.WriteBuffer(header, sizeof header);
    out.Commit();
}

// --- proxy streams ----------------------------------------------------------

TNGProxyStream::TNGProxyStream(const std::string& name, int handle)
    : THandleStream(handle), name_(name), manager_(&NGProxyStreamManager())
{
    // Registration happens in the base constructor, so a derived constructor that raises still
    // unregisters through this base destructor.
    manager_->Register(this);
}

TNGProxyStream::~TNGProxyStream()
{
    manager_->Unregister(this);
}

int TNGFileProxyStream::OpenFile(const std::string& name, uint16_t mode, TFileHandle& owner)
{
    // Borrow TFileStream's opening rules, then keep the descriptor ourselves.
    TFileStream opened(name, mode == kCreate ? fmCreate : mode);
    // dup gives this stream its own descriptor, which stays open after the temporary TFileStream
    // closes on return; owner keeps it for the stream's life.
    owner = TFileHandle(::dup(opened.Handle()));
    if (!owner.Valid())
        throw EFOpenError("Cannot open file " + name);
    return owner.Get();
}

TNGFileProxyStream::TNGFileProxyStream(const std::string& name, uint16_t mode) : TNGProxyStream(name, -1)
{
    // The base was built with -1, so FHandle is set only once the file is open; a failure raises
    // and the base unregisters.
    FHandle = OpenFile(name, mode, file_);
}

TNGPackFileProxyStream::TNGPackFileProxyStream(const std::string& name) : TNGProxyStream(name, -1)
{
    // Taken before the lookup and held until the destructor, even when the lookup fails, so each
    // stream locks and unlocks once; the mutex is recursive because Open already holds it.
    Manager().PackageLock().lock();
    TNGPackageManager& packages = NGPackageManager();
    const TNGPackageIndexEntry* e = packages.FindEntry(name);
    TNGPackageFile* file = e ? packages.FindPackageByName(e->Package()) : nullptr;
    if (!e || !file) {
        NGLog(this, "Invalid DataKey");
        return;
    }
    entry_ = *e;
    package_ = file;
    // The package's own descriptor is shared; Read goes through ReadAt at absolute offsets.
    FHandle = file->Handle();
}

TNGPackFileProxyStream::~TNGPackFileProxyStream()
{
    Manager().PackageLock().unlock();
}

int64_t TNGPackFileProxyStream::Read(void* buffer, int64_t count)
{
    // position_ is relative to the entry's start; a position at or past the end, or a missing
    // package, reads nothing.
    if (!package_ || count <= 0 || position_ >= Size())
        return 0;
    // Example: Size 100, position_ 90, count 50 reads 10 bytes from entry_.Offset + 90.
    const int64_t n = std::min<int64_t>(count, Size() - position_);
    // A failed read returns 0 and leaves position_ where it was.
    if (!package_->ReadAt(entry_.Offset + static_cast<uint64_t>(position_), buffer, static_cast<size_t>(n)))
        return 0;
    position_ += n;
    return n;
}

int64_t TNGPackFileProxyStream::Write(const void*, int64_t)
{
    return 0;
}

int64_t TNGPackFileProxyStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t target = offset;
    if (origin == soCurrent)
        target += position_;
    else if (origin == soEnd)
        target += Size();
    // Seeking past the end is allowed; Read then returns 0.
    if (target < 0)
        throw EStreamError("Seek before the start of " + Name());
    position_ = target;
    return position_;
}

void TNGPackFileProxyStream::SetSize(int64_t)
{
    throw EStreamError("A package entry cannot change its size");
}

// Copies the bytes as stored, still compressed when the entry is, since Read does not inflate.
void TNGPackFileProxyStream::SaveToFile(const std::string& fileName)
{
    TAtomicFileStream out(fileName);
    // Rewound so the copy starts at the entry's first byte, whatever the reader's position.
    SetPosition(0);
    out.CopyFrom(*this, Size());
    out.Commit();
}

TNGMemoryProxyStream::TNGMemoryProxyStream(TNGProxyStream& source) : TNGProxyStream(source.Name(), -1)
{
    // DataSize is the stored length; for a pack entry that is the compressed size.
    const int64_t size = source.DataSize();
    if (size < 0)
        throw EReadError("Invalid size of " + source.Name());
    source.SetPosition(0);
    // One byte more than the content, so Memory() can be read as a zero-terminated string.
    block_.resize(static_cast<size_t>(size) + 1);
    if (size > 0)
        source.ReadBuffer(block_.data(), size);
    size_ = size;
    if (auto* entry = dynamic_cast<TNGPackFileProxyStream*>(&source)) {
        const TNGPackageIndexEntry& e = entry->Entry();
        // The CRC is checked on the bytes as stored, before inflating; a mismatch is only logged
        // and the data is still used.
        if ((e.Flags & ngfCrc) && NGCrc32(block_.data(), static_cast<size_t>(size_)) != e.Crc)
            NGLog(this, "File Error.");
        if (e.Flags & ngfCompressed) {
            // The block is replaced by the decoded bytes, capped at kMaxInflated; corrupt or
            // oversized data raises out of the constructor, which Open logs.
            block_ = NGInflate(block_.data(), static_cast<size_t>(size_), kMaxInflated);
            size_ = static_cast<int64_t>(block_.size());
            block_.push_back('\0');
        }
    }
    // Sets the terminator at size_: the extra byte for plain content, the pushed zero after
    // inflation.
    block_[static_cast<size_t>(size_)] = '\0';
    position_ = 0;
}

int64_t TNGMemoryProxyStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || position_ >= size_)
        return 0;
    // Same clamping as the pack entry stream: size_ 5, position_ 3, count 10 copies 2 bytes.
    const int64_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, block_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TNGMemoryProxyStream::Write(const void*, int64_t)
{
    return 0;
}

int64_t TNGMemoryProxyStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t target = offset;
    if (origin == soCurrent)
        target += position_;
    else if (origin == soEnd)
        target += size_;
    // Same rule as the pack entry stream: past the end is allowed, before the start raises.
    if (target < 0)
        throw EStreamError("Seek before the start of " + Name());
    position_ = target;
    return position_;
}

void TNGMemoryProxyStream::SetSize(int64_t)
{
    throw EStreamError("A memory copy cannot change its size");
}

void TNGMemoryProxyStream::SaveToFile(const std::string& fileName)
{
    TAtomicFileStream out(fileName);
    // Writes size_ bytes, leaving out the terminating zero, and replaces the file only on Commit.
    out.WriteBuffer(block_.data(), size_);
    out.Commit();
}

// --- manager ---------------------------------------------------------------

TNGProxyStreamManager::~TNGProxyStreamManager()
{
    // Any stream still registered is freed here, so its holder must already be done with it.
    CloseAll();
}

void TNGProxyStreamManager::CloseAll()
{
    for (;;) {
        TNGProxyStream* stream = nullptr;
        {
            // The list lock is released before delete because the destructor's Unregister takes
            // the same non-recursive mutex.
            std::lock_guard lock(listLock_);
            if (streams_.empty())
                return;
            // Taking the last entry each time means each delete removes the element just read,
            // until the list is empty.
            stream = streams_.back();
        }
        delete stream;  // unregisters itself
    }
}

void TNGProxyStreamManager::Register(TNGProxyStream* stream)
{
    std::lock_guard lock(listLock_);
    streams_.push_back(stream);
}

void TNGProxyStreamManager::Unregister(TNGProxyStream* stream)
{
    std::lock_guard lock(listLock_);
    // Removes every occurrence of the pointer; an unknown pointer leaves the list unchanged.
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

int TNGProxyStreamManager::OpenCount()
{
    std::lock_guard lock(listLock_);
    return static_cast<int>(streams_.size());
}

std::string NormalizeProxyName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    // Each pair of delimiters becomes one, left to right: three make two.
    // The second byte of a double-byte character may look like a backslash
    // and stays as it is.
    bool pairOpen = false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // A lead byte with a following byte copies both unchanged and also closes any open pair.
        if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < name.size()) {
            out.push_back(c);
            out.push_back(name[++i]);
            pairOpen = false;
            continue;
        }
        if (c == '\\')
            c = '/';
        // "a\\b" becomes "a/b" and "a///b" becomes "a//b": the first slash opens a pair, the
        // second closes it and is dropped, the third opens a new one.
        if (c == '/' && pairOpen) {
            pairOpen = false;
            continue;
        }
        pairOpen = c == '/';
        out.push_back(c);
    }
    return out;
}

std::unique_ptr<TNGProxyStream> TNGProxyStreamManager::Open(const std::string& requested, bool toMemory)
{
    // Normalized once here; the same name is used for the disk check, the index lookup and the
    // stream's Name.
    const std::string name = NormalizeProxyName(requested);
    std::unique_ptr<TNGProxyStream> stream;
    try {
        // A file on disk is preferred over any package entry of the same name.
        if (std::filesystem::is_regular_file(AnsiToOsPath(name))) {
            stream = std::make_unique<TNGFileProxyStream>(name, fmOpenRead | fmShareDenyWrite);
        } else {
            // The package lock spans HasFile and the entry's construction, so for other users of
            // this lock the index and package list cannot change between the check and the open.
            std::lock_guard packages(packageLock_);
            if (NGPackageManager().HasFile(name)) {
                auto entry = std::make_unique<TNGPackFileProxyStream>(name);
                // An invalid entry is dropped here, and its destructor releases its hold on the
                // lock.
                if (entry->Valid())
                    stream = std::move(entry);
            }
        }
        if (stream) {
            auto* entry = dynamic_cast<TNGPackFileProxyStream*>(stream.get());
            // Compressed entries are always copied into memory, since only TNGMemoryProxyStream
            // inflates; the move then frees the pack entry stream and its lock hold.
            if (toMemory || (entry && (entry->Entry().Flags & ngfCompressed))) {
                try {
                    auto copy = std::make_unique<TNGMemoryProxyStream>(*stream);
                    stream = std::move(copy);
                } catch (const std::exception& e) {
                    NGLog(this, name + ": " + e.what());
                    NGLog(this, name + " LoadFail");
                    return nullptr;
                }
            }
            return stream;
        }
    } catch (const std::exception&) {
    }
    // Reached when no source is found or when opening raises; both give the same log line.
    NGLog(this, name + " LoadFail");
    return nullptr;
}

TNGPackageManager& NGPackageManager()
{
    // A function-local static is built once, on the first call, even when several threads call at
    // once.
    static TNGPackageManager manager(ExeFolder());
    return manager;
}

TNGProxyStreamManager& NGProxyStreamManager()
{
    // The package manager is made first so that it is freed last.
    NGPackageManager();
    // Statics are destroyed in reverse order of construction, so CloseAll in this manager's
    // destructor can still free pack entry streams while their package files exist.
    static TNGProxyStreamManager manager;
    return manager;
}

bool OpenProxyStream(const std::string& name, bool toMemory, std::unique_ptr<TNGProxyStream>& stream)
{
    // Assigning frees any stream the out parameter held before, even when the open fails.
    stream = NGProxyStreamManager().Open(name, toMemory);
    return stream != nullptr;
}

bool OpenProxyStreamW(const std::u16string& name, bool toMemory, std::unique_ptr<TNGProxyStream>& stream)
{
    // The name is converted with WideToAnsi, then opened like any narrow name.
    return OpenProxyStream(WideToAnsi(name), toMemory, stream);
}
