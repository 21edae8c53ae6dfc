/*
 * The first form created registers itself as fmGlobalResource. Its creation handler makes the
 * hidden tray icon that balloons use, and its destruction handler frees it. ShowBalloon sends each
 * balloon to the chosen icon.
 */
#include "shell/GlobalResource.h"

#include "shell/UltraGlobalRes.h"

TfmGlobalResource* fmGlobalResource = nullptr;

const TClassInfo& TfmGlobalResource::StaticClassInfo()
{
    // Publishes SkinUsed through its getter and setter.
    static const TClassInfo info = TClassInfo::Define<TfmGlobalResource>(
        "TfmGlobalResource", {Property("SkinUsed", &TfmGlobalResource::SkinUsed, &TfmGlobalResource::SetSkinUsed)});
    return info;
}

TfmGlobalResource::TfmGlobalResource(TComponent* owner) : TForm(owner)
{
    SetName("fmGlobalResource");
    OnClose = [this](TObject*, TCloseAction& action) { FormClose(action); };
    OnCreate = [this](TObject*) { FormCreate(); };
    OnDestroy = [this](TObject*) { FormDestroy(); };
    // Only the first instance becomes the global. The destructor clears the global only when it
    // points at this form.
    if (!fmGlobalResource)
        fmGlobalResource = this;
}

TfmGlobalResource::~TfmGlobalResource()
{
    BeforeDestruction();
    if (fmGlobalResource == this)
        fmGlobalResource = nullptr;
}

void TfmGlobalResource::FormCreate()
{
    FMainTray = std::make_unique<TUltraTrayIcon>(nullptr);
    MainTray = FMainTray.get();
    MainTray->SetName("MainTray");
    // Never in the tray, not even when the tray host comes back (that would
    // put a second icon beside the main window's).
    MainTray->SetEnabled(false);
    BalloonVisible = true;
}

void TfmGlobalResource::FormDestroy()
{
    // Both pointers are cleared before the icon is freed, so neither is left pointing at it.
    FBalloonIcon = nullptr;
    MainTray = nullptr;
    FMainTray.reset();
}

void TfmGlobalResource::ShowBalloon(const std::string& title, const std::string& text, uint8_t seconds,
                                    TUltraBalloonIcon icon)
{
    if (!BalloonVisible)
        return;
    // Falls back to MainTray. With neither icon present, for example before FormCreate, no balloon
    // is shown.
    if (TUltraTrayIcon* target = FBalloonIcon ? FBalloonIcon : MainTray)
        target->ShowBalloonHint(title, text, seconds, icon);
}

void TfmGlobalResource::FormClose(TCloseAction& action)
{
    // The form frees itself only while the program is quitting. Otherwise the close action is left
    // as it was.
    if (fmUltraGlobalRes && fmUltraGlobalRes->Quitting())
        action = caFree;
}
