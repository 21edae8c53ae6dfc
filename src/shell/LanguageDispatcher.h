#pragma once
// The language holder of the global resources. It names its languages and
// the active one; no window is bound to it and it translates nothing.

#include <string>
#include <vector>

#include "platform/rtl/Component.h"

class TLanguageDispatcher : public TComponent {
    SONAVI_CLASS(TLanguageDispatcher, TComponent)

public:
    explicit TLanguageDispatcher(TComponent* owner = nullptr) : TComponent(owner) {}

    std::vector<std::string> Languages;
    std::string ActiveLanguage;
};
