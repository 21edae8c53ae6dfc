/*
 * Saves and restores a form's normal bounds and window state in a section of a TUltraRegIniFile
 * store, using Qt's normal geometry so that a maximised or minimised form still records the bounds
 * it returns to. HookFormEvents chains RestoreState in front of the form's OnShow handler and
 * SaveState in front of its OnClose handler. It keeps the previous handlers so it can call them
 * afterwards and put them back in UnhookFormEvents. The store is held through free notification,
 * so every read or write first checks that it is still set. The section name is worked out again
 * by StateSection on each call.
 */
#include "EasySystem/UltraFormState.h"

#include <QGuiApplication>
#include <QScreen>

const TClassInfo& TUltraFormState::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraFormState>("TUltraFormState");
    return info;
}

QRect NormalPlacement(const QWidget& form)
{
    // In these states geometry() is not the rectangle the window returns to, so the normal bounds
    // come from normalGeometry instead.
    return form.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)
               ? form.normalGeometry()
               : form.geometry();
}

void SetNormalPlacement(QWidget& form, const QRect& bounds)
{
    const Qt::WindowStates state = form.windowState();
    if (!(state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) || !form.isVisible()) {
        // A hidden window keeps its state as a flag: its geometry is the normal one.
        form.setGeometry(bounds);
        return;
    }
    // Qt keeps a maximised window's normal bounds to itself; pass through the
    // normal state to set them.
    form.setWindowState(Qt::WindowNoState);
    form.setGeometry(bounds);
    form.setWindowState(state);
}

bool PointOnMonitor(const QPoint& point)
{
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(point))
            return true;
    return false;
}

TUltraFormState::TUltraFormState(TComponent* owner) : TComponent(owner) {}

TUltraFormState::~TUltraFormState()
{
    // While designing, neither Loaded nor SetPosAuto installs the hooks, so there is nothing to
    // put back.
    if (!ComponentState().Contains(csDesigning))
        UnhookFormEvents();
    // Goes through the setter so the store's free notification for this component is removed
    // before the component is gone.
    SetRegIniFile(nullptr);
}

TForm* TUltraFormState::OwnerForm() const
{
    return dynamic_cast<TForm*>(Owner());
}

void TUltraFormState::SetRegIniFile(TUltraRegIniFile* value)
{
    // Same store: return early so the notification is not removed and then added again.
    if (value == FRegIniFile)
        return;
    if (FRegIniFile)
        FRegIniFile->RemoveFreeNotification(this);
    FRegIniFile = value;
    if (FRegIniFile)
        FRegIniFile->FreeNotification(this);
}

void TUltraFormState::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    // The store is being freed: drop the pointer so later saves and restores return early instead
    // of using it.
    if (operation == opRemove && component == FRegIniFile)
        FRegIniFile = nullptr;
}

std::string TUltraFormState::StateSection() const
{
    if (!FSection.empty())
        return FSection;
    if (const TForm* form = OwnerForm())
        return (form->Name().empty() ? form->ClassName() : form->Name()) + "FormState";
    return "FormState";
}

void TUltraFormState::SetPosAuto(bool value)
{
    if (value == FPosAuto)
        return;
    FPosAuto = value;
    // While loading, hooking waits for Loaded, which installs the hooks once the description is
    // read; a second HookFormEvents call does nothing.
    if (value && !ComponentState().Contains(csDesigning) && !ComponentState().Contains(csLoading))
        HookFormEvents();
}

void TUltraFormState::Loaded()
{
    TComponent::Loaded();
    // Hooks whether or not PosAuto is set, so OnShow and OnClose always restore and save the
    // stored fields; PosAuto only decides whether the form's bounds take part.
    if (!ComponentState().Contains(csDesigning))
        HookFormEvents();
}

bool TUltraFormState::IsSaved()
{
    // Without a store, or before the first SaveState has written Saved, nothing counts as saved.
    return FRegIniFile && FRegIniFile->ReadBool(StateSection(), "Saved", false);
}

void TUltraFormState::SaveState()
{
    if (!FRegIniFile)
        return;
    TForm* form = OwnerForm();
    if (FPosAuto && form) {
        const QRect r = NormalPlacement(*form);
        // Right and bottom as the window placement has them, plus one: the
        // file format's extent, which RestoreState takes off again.
        Left = r.x();
        Top = r.y();
        // Example: a form at x 100 with width 800 is stored as Width 801, and RestoreState builds
        // an 800-wide rectangle from it.
        Width = (r.x() + r.width()) - r.x() + 1;
        Height = (r.y() + r.height()) - r.y() + 1;
    }
    const std::string section = StateSection();
    FRegIniFile->WriteInteger(section, "WindowState", WindowState);
    FRegIniFile->WriteInteger(section, "Left", Left);
    FRegIniFile->WriteInteger(section, "Top", Top);
    FRegIniFile->WriteInteger(section, "Width", Width);
    FRegIniFile->WriteInteger(section, "Height", Height);
    // Written after the other values, so IsSaved answers true only once they have been written.
    FRegIniFile->WriteBool(section, "Saved", true);
    if (OnSaveState)
        OnSaveState(this);
}

void TUltraFormState::RestoreState()
{
    if (!FRegIniFile)
        return;
    if (IsSaved()) {
        const std::string section = StateSection();
        WindowState = static_cast<uint8_t>(FRegIniFile->ReadInteger(section, "WindowState", 0));
        // The current field values serve as defaults, so a missing key keeps what the component
        // already held.
        Left = FRegIniFile->ReadInteger(section, "Left", Left);
        Top = FRegIniFile->ReadInteger(section, "Top", Top);
        Width = FRegIniFile->ReadInteger(section, "Width", Width);
        Height = FRegIniFile->ReadInteger(section, "Height", Height);
        TForm* form = OwnerForm();
        if (FPosAuto && form) {
            // right = Left + Width - 1 as the placement holds it, exclusive.
            QRect r(Left, Top, Width - 1, Height - 1);
            // A corner on a monitor since removed: keep the size, start at 0, 0.
            if (!PointOnMonitor(QPoint(Left, Top)))
                r.moveTo(0, 0);
            SetNormalPlacement(*form, r);
        }
    }
    // Runs even when nothing was saved yet, so the handler also sees a first run; only a missing
    // store skips it.
    if (OnRestoreState)
        OnRestoreState(this);
}

void TUltraFormState::HookFormEvents()
{
    TForm* form = OwnerForm();
    if (!form || FHooked)
        return;
    // Marks the hooks as installed so a second call does not wrap the wrappers, and so
    // UnhookFormEvents puts back the form's own handlers.
    FHooked = true;
    FOldCreate = form->OnCreate;
    FOldShow = form->OnShow;
    FOldClose = form->OnClose;
    // The lambdas capture this, so the component must unhook, as its destructor does, before it is
    // freed while the form lives on.
    form->OnCreate = [this](TObject* sender) {
        // A Qt form always keeps the bounds it is given (poDesigned); nothing
        // places it over the restored ones.
        if (FOldCreate)
            FOldCreate(sender);
    };
    form->OnShow = [this](TObject* sender) {
        // Restores before the form's own OnShow handler runs, so that handler sees the restored
        // bounds.
        RestoreState();
        if (FOldShow)
            FOldShow(sender);
    };
    form->OnClose = [this](TObject* sender, TCloseAction& action) {
        // Saves before the previous OnClose handler runs, so the state is written whatever close
        // action that handler picks.
        SaveState();
        if (FOldClose)
            FOldClose(sender, action);
    };
}

void TUltraFormState::UnhookFormEvents()
{
    TForm* form = OwnerForm();
    if (!form || !FHooked)
        return;
    FHooked = false;
    // Moving leaves the stored handlers empty, so a later HookFormEvents starts again from the
    // form's current handlers.
    form->OnCreate = std::move(FOldCreate);
    form->OnShow = std::move(FOldShow);
    form->OnClose = std::move(FOldClose);
}
