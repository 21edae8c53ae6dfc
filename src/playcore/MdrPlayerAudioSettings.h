#pragma once
// The core's audio settings: one integer, -1 until somebody sets it. Kept
// for the settings the player may take later; nothing reads it yet.

#include "platform/rtl/Component.h"

class TMdrPlayerAudioSettings : public TComponent {
    SONAVI_CLASS(TMdrPlayerAudioSettings, TComponent)
public:
    explicit TMdrPlayerAudioSettings(TComponent* owner = nullptr) : TComponent(owner) {}

    int32_t Setting() const { return FSetting; }
    void SetSetting(int32_t value) { FSetting = value; }

private:
    int32_t FSetting = -1;
};
