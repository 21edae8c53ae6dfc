#pragma once
// The hidden window with resources shared by every window. It has no owner
// component: the program's TShellInstances holds it (ShellInstances.h).

#include <memory>
#include <vector>

#include "EasySystem/UltraTrayIcon.h"
#include "platform/vcl/Forms.h"

class TfmGlobalResource : public TForm {
    SONAVI_CLASS(TfmGlobalResource, TForm)

public:
    explicit TfmGlobalResource(TComponent* owner = nullptr);
    ~TfmGlobalResource() override;

    bool SkinUsed() const { return FSkinUsed; }
    void SetSkinUsed(bool value) { FSkinUsed = value; }
    // Objects kept for the process, freed with the form.
    std::vector<std::unique_ptr<TObject>>& Objects() { return FObjects; }

    // The icon balloon notices go through; never added to the tray itself.
    // Made by the creation handler, freed by the destruction handler, none
    // outside that span.
    TUltraTrayIcon* MainTray = nullptr;
    // When false, ShowBalloon does nothing.
    bool BalloonVisible = true;
    // Shows a balloon for seconds (kind: 0 none, 1 information, 2 warning,
    // 3 error) on the icon set with SetBalloonIcon, else on MainTray.
    void ShowBalloon(const std::string& title, const std::string& text, uint8_t seconds, TUltraBalloonIcon icon);
    // An icon that is in the tray, so that balloons are seen (the main
    // window's); none goes back to MainTray.
    void SetBalloonIcon(TUltraTrayIcon* icon) { FBalloonIcon = icon; }

private:
    void FormClose(TCloseAction& action);
    void FormCreate();
    void FormDestroy();

    bool FSkinUsed = false;
    TUltraTrayIcon* FBalloonIcon = nullptr;
    std::unique_ptr<TUltraTrayIcon> FMainTray;  // what MainTray points to
    std::vector<std::unique_ptr<TObject>> FObjects;
};

extern TfmGlobalResource* fmGlobalResource;
