// Feeds arbitrary bytes to the link-object record reader, as a plain list, a
// text index and a module (whose children are made by class name), and
// writes back what was read: it must read again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "EasySystem/UltraLinkObjects.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"

namespace {

std::string Saved(TUltraComponent& o)
{
    TMemoryStream m;
    o.SaveToStream(m);
    return std::string(m.Memory(), static_cast<size_t>(m.Size()));
}

template <class T>
void Load(const uint8_t* data, size_t size)
{
    T o;
    TMemoryStream m;
    m.WriteBuffer(data, static_cast<int64_t>(size));
    m.SetPosition(0);
    try {
        o.LoadFromStream(m);
    } catch (const Exception&) {
        return;
    }
    const std::string once = Saved(o);
    T again;
    TMemoryStream back;
    back.WriteBuffer(once.data(), static_cast<int64_t>(once.size()));
    back.SetPosition(0);
    again.LoadFromStream(back);
    if (Saved(again) != once)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the root's class.
    switch (data[0] % 3) {
    case 0:
        Load<TUltraLinkObject>(data + 1, size - 1);
        break;
    case 1:
        Load<TUltraLinkTextIndex>(data + 1, size - 1);
        break;
    default:
        Load<TUltraLinkModule>(data + 1, size - 1);
        break;
    }
    return 0;
}
