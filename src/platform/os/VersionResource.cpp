/*
 * Builds version-information blocks in the Windows layout and reads such blocks back out of
 * executables. Build writes nested blocks through BlockWriter, which lays down each header and key
 * and patches the length in afterwards. The reading side wraps bytes in memory or a file in an
 * Image whose reads are checked against its size. It then either looks up a named ELF section or
 * walks a PE file's resource directory down to the RT_VERSION data, giving nullopt at any step
 * that falls out of range.
 */
#include "platform/os/VersionResource.h"

#include "platform/rtl/CodePage.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <algorithm>

namespace os {
namespace {

// No section or resource we read from an executable is larger than this.
constexpr uint64_t kMaxBlockSize = 16u * 1024 * 1024;

// Little-endian: Put32 of 0x12345678 appends 78 56 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<uint16_t>(v >> 16));
}
// Overwrites two existing bytes; used to patch a block's length word.
void Set16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Align4(std::vector<uint8_t>& out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
}

class BlockWriter {
public:
    // Each block is a length word (written as 0 here and patched by End), a value-length word, a
    // type word in the Utf16 layout only, then the NUL-ended key and padding to 4 bytes.
    BlockWriter(std::vector<uint8_t>& out, VersionBlockBuilder::Layout layout) : out_(out), layout_(layout) {}

    // Starts a block; returns its offset for End().
    size_t Begin(const std::string& key, uint16_t valueLength, uint16_t type)
    {
        // Aligning before taking start means the padding counts toward the parent block's length,
        // not this one's.
        Align4(out_);
        size_t start = out_.size();
        Put16(out_, 0);
        Put16(out_, valueLength);
        if (layout_ == VersionBlockBuilder::Layout::Utf16) {
            Put16(out_, type);
            for (char16_t ch : Utf8ToWide(key))
                Put16(out_, ch);
            Put16(out_, 0);
        } else {
            out_.insert(out_.end(), key.begin(), key.end());
            out_.push_back(0);
        }
        Align4(out_);
        return start;
    }
    // The length runs from start to the current end, children and padding included. Example, Utf16
    // root: 6 header bytes + 32 for "VS_VERSION_INFO" and its NUL = 38, padded to 40, plus 52
    // value bytes = 92.
    void End(size_t start) { Set16(out_, start, static_cast<uint16_t>(out_.size() - start)); }

private:
    std::vector<uint8_t>& out_;
    VersionBlockBuilder::Layout layout_;
};

}  // namespace

void VersionBlockBuilder::SetFileVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    // Example: 1,2,3,4 gives versionMS_ 0x00010002 and versionLS_ 0x00030004.
    versionMS_ = (uint32_t{a} << 16) | b;
    versionLS_ = (uint32_t{c} << 16) | d;
}

void VersionBlockBuilder::SetTranslation(uint16_t language, uint16_t codePage)
{
    translation_ = std::make_pair(language, codePage);
}

std::vector<uint8_t> VersionBlockBuilder::Build() const
{
    std::vector<uint8_t> out;
    BlockWriter w(out, layout_);
    const bool wide = layout_ == Layout::Utf16;

    // 52 is the value length: the thirteen 32-bit words written below.
    size_t root = w.Begin("VS_VERSION_INFO", 52, 0);
    Put32(out, kFixedFileInfoSignature);
    Put32(out, 0x00010000);  // structure version
    Put32(out, versionMS_);
    Put32(out, versionLS_);
    Put32(out, versionMS_);  // product version
    Put32(out, versionLS_);
    Put32(out, 0x3F);        // flags mask
    Put32(out, 0);           // flags
    Put32(out, 0x00040004);  // NT, Windows32
    Put32(out, 1);           // application
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);

    // StringFileInfo is written only when tables exist; each value is binary (type 0) when binary
    // is set, else text (type 1).
    if (!tables_.empty()) {
        size_t sfi = w.Begin("StringFileInfo", 0, 1);
        for (const Table& t : tables_) {
            size_t tb = w.Begin(t.key, 0, 1);
            for (const Value& v : t.values) {
                if (!v.binary.empty()) {
                    size_t vb = w.Begin(v.key, static_cast<uint16_t>(v.binary.size()), 0);
                    out.insert(out.end(), v.binary.begin(), v.binary.end());
                    w.End(vb);
                } else if (wide) {
                    std::u16string text = Utf8ToWide(v.text);
                    // Text value lengths count UTF-16 units including the NUL here and bytes
                    // including the NUL in the Ansi branch, so "1.0" gives 4 either way.
                    size_t vb = w.Begin(v.key, static_cast<uint16_t>(text.size() + 1), 1);
                    for (char16_t ch : text)
                        Put16(out, ch);
                    Put16(out, 0);
                    w.End(vb);
                } else {
                    size_t vb = w.Begin(v.key, static_cast<uint16_t>(v.text.size() + 1), 1);
                    out.insert(out.end(), v.text.begin(), v.text.end());
                    out.push_back(0);
                    w.End(vb);
                }
            }
            w.End(tb);
        }
        w.End(sfi);
    }
    // VarFileInfo appears only after SetTranslation; its 4-byte value is the language, then the
    // code page.
    if (translation_) {
        size_t vfi = w.Begin("VarFileInfo", 0, 1);
        size_t tr = w.Begin("Translation", 4, 0);
        Put16(out, translation_->first);
        Put16(out, translation_->second);
        w.End(tr);
        w.End(vfi);
    }
    // The root is closed last so its length covers every nested block.
    w.End(root);
    return out;
}

namespace {

// Random access to a file image, in memory or on disk, with every read
// checked against the image's size.
class Image {
public:
    virtual ~Image() = default;
    virtual uint64_t Size() const = 0;
    virtual bool Read(uint64_t offset, void* buffer, size_t size) const = 0;
};

class MemoryImage final : public Image {
public:
    // Holds a reference, so the string must outlive the image.
    explicit MemoryImage(const std::string& bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool Read(uint64_t offset, void* buffer, size_t size) const override
    {
        // Testing offset first keeps size - offset from wrapping. Example: size 100, offset 96,
        // read 8 gives 4 < 8, so the read fails.
        if (offset > bytes_.size() || bytes_.size() - offset < size)
            return false;
        std::memcpy(buffer, bytes_.data() + offset, size);
        return true;
    }

private:
    const std::string& bytes_;
};

class FileImage final : public Image {
public:
    // The size comes from seeking to the end; a file that fails to open keeps size 0, and
    // ReadVersionResource then gives up.
    explicit FileImage(const std::string& path) : in_(path, std::ios::binary)
    {
        if (in_) {
            in_.seekg(0, std::ios::end);
            const std::streamoff end = in_.tellg();
            size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
    }
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* buffer, size_t size) const override
    {
        if (offset > size_ || size_ - offset < size)
            return false;
        // clear() resets eof and fail left by an earlier read, so the seek takes effect.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(in_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size)));
    }

private:
    // mutable because Read is const while seeking changes the stream.
    mutable std::ifstream in_;
    uint64_t size_ = 0;
};

template <typename T>
bool ReadAt(const Image& image, uint64_t offset, T& value)
{
    return image.Read(offset, &value, sizeof(T));
}

std::optional<std::string> Slice(const Image& image, uint64_t offset, uint64_t size)
{
    // The cap is checked before allocating, so a header that claims a huge size costs nothing.
    if (size > kMaxBlockSize)
        return std::nullopt;
    std::string out(static_cast<size_t>(size), '\0');
    if (!image.Read(offset, out.data(), out.size()))
        return std::nullopt;
    return out;
}

template <typename Ehdr, typename Shdr>
std::optional<std::string> FindElfSection(const Image& image, const char* name)
{
    Ehdr eh;
    if (!ReadAt(image, 0, eh))
        return std::nullopt;
    // The entry size must match the struct being read, and the name-table index must lie inside
    // the table.
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
        return std::nullopt;
    // The header offset is computed in 64 bits.
    auto header = [&](unsigned i, Shdr& sh) { return ReadAt(image, eh.e_shoff + uint64_t{i} * sizeof(Shdr), sh); };
    Shdr names;
    if (!header(eh.e_shstrndx, names))
        return std::nullopt;
    auto strtab = Slice(image, names.sh_offset, names.sh_size);
    if (!strtab)
        return std::nullopt;
    const size_t wanted = std::strlen(name);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        if (!header(i, sh))
            return std::nullopt;
        // The name plus its NUL must fit in the string table. Example: table size 20, sh_name 10
        // and a 15-byte name leave 10 <= 15, so that entry is skipped.
        if (sh.sh_name >= strtab->size() || strtab->size() - sh.sh_name <= wanted)
            continue;
        // Comparing wanted + 1 bytes includes the NUL, so a longer name with the same start does
        // not match.
        if (std::memcmp(strtab->data() + sh.sh_name, name, wanted + 1) != 0)
            continue;
        // An SHT_NOBITS section has no bytes in the file.
        if (sh.sh_type == SHT_NOBITS)
            return std::nullopt;
        return Slice(image, sh.sh_offset, sh.sh_size);
    }
    return std::nullopt;
}

std::optional<std::string> ElfVersionSection(const Image& image)
{
    unsigned char ident[EI_NIDENT];
    if (!image.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    // Only little-endian files are read; the class byte picks the 32- or 64-bit header types.
    if (ident[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    if (ident[EI_CLASS] == ELFCLASS64)
        return FindElfSection<Elf64_Ehdr, Elf64_Shdr>(image, kVersionSectionName);
    if (ident[EI_CLASS] == ELFCLASS32)
        return FindElfSection<Elf32_Ehdr, Elf32_Shdr>(image, kVersionSectionName);
    return std::nullopt;
}

std::optional<std::string> PeVersionResource(const Image& image)
{
    constexpr uint32_t kRtVersion = 16;
    uint16_t mz = 0;
    uint32_t peOffset = 0, signature = 0;
    // The header's offset is read at 0x3C; the COFF header follows the 4-byte signature.
    if (!ReadAt(image, 0, mz) || mz != 0x5A4D || !ReadAt(image, 0x3C, peOffset))
        return std::nullopt;
    if (!ReadAt(image, peOffset, signature) || signature != 0x00004550)
        return std::nullopt;
    const uint64_t coff = uint64_t{peOffset} + 4;
    uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!ReadAt(image, coff + 2, sectionCount) || !ReadAt(image, coff + 16, optionalSize))
        return std::nullopt;
    const uint64_t opt = coff + 20;
    if (!ReadAt(image, opt, magic))
        return std::nullopt;
    uint64_t dirCountAt = 0;
    // The optional header's magic decides where the data-directory count sits: 92 or 108 bytes in.
    if (magic == 0x10B)
        dirCountAt = opt + 92;
    else if (magic == 0x20B)
        dirCountAt = opt + 108;
    else
        return std::nullopt;
    uint32_t dirCount = 0, resourceRva = 0, resourceSize = 0;
    // At least 3 directories are needed, since the resource directory is entry 2; each entry is 8
    // bytes, the RVA and then the size.
    if (!ReadAt(image, dirCountAt, dirCount) || dirCount < 3)
        return std::nullopt;
    if (!ReadAt(image, dirCountAt + 4 + 2 * 8, resourceRva) || !ReadAt(image, dirCountAt + 8 + 2 * 8, resourceSize))
        return std::nullopt;
    if (resourceRva == 0)
        return std::nullopt;

    // The section table follows the optional header, 40 bytes per entry; the fields read are the
    // virtual size, virtual address, raw size and raw pointer at +8, +12, +16 and +20.
    const uint64_t sections = opt + optionalSize;
    auto rvaToOffset = [&](uint32_t rva) -> std::optional<uint64_t> {
        for (unsigned i = 0; i < sectionCount; ++i) {
            uint32_t vsize = 0, vaddr = 0, rawSize = 0, rawPtr = 0;
            const uint64_t s = sections + uint64_t{i} * 40;
            if (!ReadAt(image, s + 8, vsize) || !ReadAt(image, s + 12, vaddr) || !ReadAt(image, s + 16, rawSize) ||
                !ReadAt(image, s + 20, rawPtr))
                return std::nullopt;
            // The span is the larger of the two sizes. Example: vaddr 0x2000, rawPtr 0x600 and rva
            // 0x2010 give file offset 0x610.
            const uint32_t span = std::max(vsize, rawSize);
            if (rva >= vaddr && rva - vaddr < span)
                return uint64_t{rawPtr} + (rva - vaddr);
        }
        return std::nullopt;
    };
    auto base = rvaToOffset(resourceRva);
    if (!base)
        return std::nullopt;

    // Three directory levels: type, name, language. Take RT_VERSION, then the
    // first entry of each lower level.
    uint64_t dir = *base;
    for (int level = 0; level < 3; ++level) {
        uint16_t named = 0, ids = 0;
        // The counts of named and id entries sit at +12 and +14; the 8-byte entries start after
        // the 16-byte header.
        if (!ReadAt(image, dir + 12, named) || !ReadAt(image, dir + 14, ids))
            return std::nullopt;
        const unsigned total = unsigned{named} + ids;
        if (total == 0)
            return std::nullopt;
        std::optional<uint32_t> next;
        for (unsigned i = 0; i < total; ++i) {
            uint32_t id = 0, target = 0;
            const uint64_t e = dir + 16 + uint64_t{i} * 8;
            if (!ReadAt(image, e, id) || !ReadAt(image, e + 4, target))
                return std::nullopt;
            // Level 0 skips named entries (high bit set) and every id other than 16.
            if (level == 0 && ((id & 0x80000000u) != 0 || id != kRtVersion))
                continue;
            next = target;
            break;
        }
        if (!next)
            return std::nullopt;
        // The high bit marks a subdirectory; the low 31 bits are an offset from the resource base,
        // not from dir.
        const bool isDirectory = (*next & 0x80000000u) != 0;
        const uint64_t at = *base + (*next & 0x7FFFFFFFu);
        if (level < 2) {
            if (!isDirectory)
                return std::nullopt;
            dir = at;
        } else {
            if (isDirectory)
                return std::nullopt;
            // A data entry holds an RVA and a size; the RVA goes through the section table again.
            uint32_t dataRva = 0, dataSize = 0;
            if (!ReadAt(image, at, dataRva) || !ReadAt(image, at + 4, dataSize))
                return std::nullopt;
            auto dataOffset = rvaToOffset(dataRva);
            if (!dataOffset)
                return std::nullopt;
            return Slice(image, *dataOffset, dataSize);
        }
    }
    // Reached only through the loop's own exits, since every level-2 branch returns.
    return std::nullopt;
}

}  // namespace

std::optional<std::string> FindElfVersionSection(const std::string& image)
{
    // The temporary image lives until the end of the full expression, outlasting the reference it
    // holds.
    return ElfVersionSection(MemoryImage(image));
}

std::optional<std::string> FindPeVersionResource(const std::string& image)
{
    return PeVersionResource(MemoryImage(image));
}

std::optional<std::string> ReadVersionResource(const std::string& utf8Path)
{
    FileImage image(utf8Path);
    if (image.Size() == 0)
        return std::nullopt;
    // ELF is tried first, then PE.
    if (auto elf = ElfVersionSection(image))
        return elf;
    return PeVersionResource(image);
}

}  // namespace os
