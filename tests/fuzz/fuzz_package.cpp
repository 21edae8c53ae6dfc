// Feeds arbitrary bytes to the package reader as a package file: header,
// stored index, entry reads, CRC check and inflation.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <string>

#include "nglib/NGPackage.h"
#include "platform/rtl/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = "/tmp/sonavi-fuzz-" + std::to_string(::getpid()) + "/";
    static const bool made = [] { return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST; }();
    if (!made)
        return 0;
    const std::string path = folder + "p.npk";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // A fresh manager each time, so that nothing of a former input is kept.
    TNGPackageManager manager(folder);
    if (!manager.OpenPackage("p"))
        return 0;
    for (const char* key : {"a", "b.txt", "data/x.xml"}) {
        const TNGPackageIndexEntry* e = manager.FindEntry(key);
        if (!e)
            continue;
        TNGPackageFile* file = manager.FindPackageByName(e->Package());
        if (!file || e->Size > (1u << 20))
            continue;
        std::string stored(static_cast<size_t>(e->Size), '\0');
        if (!file->ReadAt(e->Offset, stored.data(), stored.size()))
            continue;
        (void)NGCrc32(stored.data(), stored.size());
        if (e->Flags & ngfCompressed) {
            try {
                (void)NGInflate(stored.data(), stored.size(), 1u << 22);
            } catch (const Exception&) {
            }
        }
    }
    return 0;
}
