#pragma once
// TUltraFormState: keeps a form's position, size and window state in a
// settings store (TUltraRegIniFile), in a section of its own, and puts them
// back on request. Created from a form's description (Loaded) or switched to
// PosAuto, it chains itself into the form's OnCreate, OnShow and OnClose so
// that this happens without code in the form. Qt Widgets; main thread only.

#include <cstdint>
#include <string>

#include "EasySystem/UltraRegIniFile.h"
#include "platform/vcl/Forms.h"

class TUltraFormState : public TComponent {
    SONAVI_CLASS(TUltraFormState, TComponent)

public:
    explicit TUltraFormState(TComponent* owner = nullptr);
    ~TUltraFormState() override;

    // The store; not owned. Cleared when the store is freed.
    TUltraRegIniFile* RegIniFile() const { return FRegIniFile; }
    virtual void SetRegIniFile(TUltraRegIniFile* value);
    // Empty: derived from the owner (see StateSection).
    const std::string& Section() const { return FSection; }
    void SetSection(const std::string& value) { FSection = value; }
    // The section in use: Section, else the owner form's name (or class name)
    // + "FormState", else "FormState".
    std::string StateSection() const;

    // 0 normal, 1 minimised, 2 maximised.
    uint8_t WindowState = 0;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    // With PosAuto, saving reads the form's normal bounds and restoring sets
    // them; switching it on installs the form hooks.
    bool PosAuto() const { return FPosAuto; }
    void SetPosAuto(bool value);

    TNotifyEvent OnSaveState;
    TNotifyEvent OnRestoreState;

    bool IsSaved();
    virtual void SaveState();
    virtual void RestoreState();
    virtual void HookFormEvents();
    virtual void UnhookFormEvents();

    void Loaded() override;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    TForm* OwnerForm() const;

    TUltraRegIniFile* FRegIniFile = nullptr;
    std::string FSection;
    bool FPosAuto = false;
    bool FHooked = false;
    TNotifyEvent FOldCreate;
    TNotifyEvent FOldShow;
    TCloseEvent FOldClose;
};

// A form's normal-position rectangle (its bounds when neither maximised nor
// minimised), as (left, top, right, bottom) with right and bottom exclusive.
QRect NormalPlacement(const QWidget& form);
// Sets it without changing the window state.
void SetNormalPlacement(QWidget& form, const QRect& bounds);
// True when the point lies on one of the screens Qt reports.
bool PointOnMonitor(const QPoint& point);
