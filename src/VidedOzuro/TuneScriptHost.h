#pragma once
// Stands in for the engine library's script host inside the tune engine's
// data module until the script host exists; the tune engine runs no script.

#include "rtl/Component.h"

class TTuneScriptHost : public TComponent {
    SONAVI_CLASS(TTuneScriptHost, TComponent)
public:
    explicit TTuneScriptHost(TComponent* owner = nullptr) : TComponent(owner) {}
};
