#pragma once
// The window magnet: while its form is dragged, snaps the form's edges to
// the work area of the screen it is on and to the application's main form,
// and drags along other top-level forms that touch it (form glue). It hooks
// the form's WM_MOVING (sent by the skin form's drag) before the form's own
// procedure and always lets the message through. Main thread only.

#include <cstdint>
#include <functional>

#include "EasySystem/UltraWndProcHook.h"

class TUltraFormMagnet : public TComponent {
    SONAVI_CLASS(TUltraFormMagnet, TComponent)

public:
    // The form is the owner when it is a form, else the form the owner (a
    // widget) sits in.
    explicit TUltraFormMagnet(TComponent* owner);
    ~TUltraFormMagnet() override;

    TForm* Form() const { return FForm; }

    bool Active = false;
    bool ScreenMagnet = true;
    bool FormGlue = true;
    uint32_t Area = 15;
    bool MainFormMagnet = false;

    // Milliseconds of a monotonic clock; tests set their own.
    std::function<int64_t()> Clock;

    // O: the form's rectangle now, P: the proposed one, changed in place.
    void ApplyMagnet(const TRect& O, TRect& P);
    void SnapToWorkArea(const TRect& O, TRect& P, const TRect& T);
    void SnapToMainForm(const TRect& O, TRect& P, const TRect& T);
    void MoveGluedForms(const TRect& P);
    // The work area of the form's screen (else the primary screen's).
    TRect WorkArea() const;

private:
    enum TEdge { edRight, edLeft, edTop, edBottom };
    bool MovingHook(TMessage& message);
    int64_t Now() const;
    bool Recent(TEdge edge) const;
    void Stamp(TEdge edge);

    TForm* FForm = nullptr;
    bool FRegistered = false;
    // When each edge last snapped; "never" at first.
    int64_t FLastSnap[4];
};
