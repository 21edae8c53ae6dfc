/*
 * Defines the class information of the language holder and of the skin form. The form creates two
 * skin sets and the language holder as its own children and registers itself as fmLarkspurGlobal
 * if it is the first. Its creation handler then loads both skins.
 */
#include "shell/LarkspurGlobal.h"

#include "shell/UltraGlobalRes.h"
#include "platform/log/Log.h"
#include "platform/os/ProgramFolder.h"

TfmLarkspurGlobal* fmLarkspurGlobal = nullptr;

const TClassInfo& TLanguageDispatcher::StaticClassInfo()
{
    // Only ActiveLanguage is published; the language list is not.
    static const TClassInfo info = TClassInfo::Define<TLanguageDispatcher>(
        "TLanguageDispatcher", {Property("ActiveLanguage", &TLanguageDispatcher::ActiveLanguage)});
    return info;
}

const TClassInfo& TfmLarkspurGlobal::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TfmLarkspurGlobal>("TfmLarkspurGlobal");
    return info;
}

TfmLarkspurGlobal::TfmLarkspurGlobal(TComponent* owner)
    : TForm(owner), sdMainSkin(new TSkinData(this)), sdFullSkin(new TSkinData(this)),
      sldGlobal(new TLanguageDispatcher(this))
{
    SetName("fmLarkspurGlobal");
    sdMainSkin->SetName("sdMainSkin");
    sdFullSkin->SetName("sdFullSkin");
    sldGlobal->SetName("sldGlobal");
    // Two languages, with English active.
    sldGlobal->Languages = {"English", "Chinese"};
    sldGlobal->ActiveLanguage = "English";
    // Skins are loaded when the form's creation handler runs, not in the constructor.
    OnCreate = [this](TObject*) { LoadSkins(); };
    // The first instance wins; a later one does not replace it.
    if (!fmLarkspurGlobal)
        fmLarkspurGlobal = this;
}

TfmLarkspurGlobal::~TfmLarkspurGlobal()
{
    BeforeDestruction();
    if (fmLarkspurGlobal == this)
        fmLarkspurGlobal = nullptr;
}

void TfmLarkspurGlobal::LoadSkins()
{
    // The user is never told; the log says why a set stayed empty.
    if (!sdMainSkin->LoadFromFile(os::ProgramDataFile("Skins/Main/Skin.ini")))
        logging::NameValue("sdMainSkin", sdMainSkin->LastError());
    // Each set loads on its own, so a failed main set does not stop the full set from loading.
    if (!sdFullSkin->LoadFromFile(os::ProgramDataFile("Skins/Full/iTMode/Skin.ini")))
        logging::NameValue("sdFullSkin", sdFullSkin->LastError());
}
