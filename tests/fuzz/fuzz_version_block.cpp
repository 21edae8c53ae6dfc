// Feeds arbitrary bytes to the version block parser and to the searches
// for a version block inside ELF and PE images.
#include <cstdint>
#include <string>

#include "EasySystem/UltraOsSystem.h"
#include "platform/os/VersionResource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto version = TUltraFileVersion::FromBlock(bytes);
    for (int key = -1; key <= 12; ++key)
        (void)version->GetVersionKey(key);
    (void)version->ValueOf("FileVersion");
    (void)version->ValueOf("CompanyName");
    (void)os::FindElfVersionSection(bytes);
    (void)os::FindPeVersionResource(bytes);
    return 0;
}
