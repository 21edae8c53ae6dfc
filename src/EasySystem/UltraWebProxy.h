#pragma once
// The utility library's record of proxy settings. It starts with its
// defaults and nothing fills it from the system: no web client of the
// program reads it.

#include <cstdint>
#include <string>

#include "EasySystem/UltraLinkObjects.h"

class TUltraWebProxy : public TUltraItemObject {
    SONAVI_CLASS(TUltraWebProxy, TUltraItemObject)

public:
    explicit TUltraWebProxy(TComponent* owner = nullptr);

    bool UseProxy = false;
    std::string Host;
    int32_t Port = 80;
    std::string UserName;
    // Kept and written as plain text: the record format has no other form.
    std::string Password;

    // Also copies the five settings from another proxy record.
    void Assign(const TPersistent& source) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
};

// The process's proxy record, with its defaults.
TUltraWebProxy& UltraWebProxy();
