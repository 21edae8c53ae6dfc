#pragma once
// The hidden window that holds the two skin sets and the language holder.
// Other windows refer to fmLarkspurGlobal->sdMainSkin and ->sdFullSkin, so
// it is created before them.

#include "shell/LanguageDispatcher.h"
#include "platform/skin/SkinData.h"
#include "platform/vcl/Forms.h"

class TfmLarkspurGlobal : public TForm {
    SONAVI_CLASS(TfmLarkspurGlobal, TForm)

public:
    explicit TfmLarkspurGlobal(TComponent* owner);
    ~TfmLarkspurGlobal() override;

    // Loads both sets from the skin folders beside the executable; a set
    // whose file is missing or invalid stays empty, silently.
    void LoadSkins();

    // Owned by the form.
    TSkinData* sdMainSkin;
    TSkinData* sdFullSkin;
    TLanguageDispatcher* sldGlobal;
};

extern TfmLarkspurGlobal* fmLarkspurGlobal;
