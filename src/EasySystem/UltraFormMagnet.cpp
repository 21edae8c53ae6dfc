/*
 * Hooks a form's WM_MOVING messages to snap it to the screen work area and the application's main
 * form, and to drag forms glued to it along. MovingHook takes the current rectangle O and the
 * proposed rectangle P, and ApplyMagnet adjusts P in order: screen, glued forms, main form. The
 * result is written back to the message and applied with SetBounds. FLastSnap records per edge
 * when a snap last happened. Within kRecentMs of a snap, each branch takes a simpler rule that
 * pulls back to the edge while the distance stays under Area.
 */
#include "EasySystem/UltraFormMagnet.h"

#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <cstdlib>
#include <limits>

namespace {

// Marks an edge that has never snapped, so Recent is false until the first Stamp.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
constexpr int64_t kRecentMs = 250;

// Accepts the form itself, or any widget whose top-level window is a form.
TForm* FormOf(TComponent* owner)
{
    if (auto* form = dynamic_cast<TForm*>(owner))
        return form;
    if (auto* widget = dynamic_cast<QWidget*>(owner))
        return dynamic_cast<TForm*>(widget->window());
    return nullptr;
}

TRect RectOf(const TForm* form)
{
    // Right and Bottom are one past the last pixel, so Width() equals Right - Left.
    return {form->Left(), form->Top(), form->Left() + form->Width(), form->Top() + form->Height()};
}

// Moves P as a whole, keeping its size.
void SetLeft(TRect& p, int x)
{
    // The comma expression sets Right first, using the old width, and only then moves Left;
    // swapping them would change the width.
    p.Right = x + p.Width(), p.Left = x;
}
void SetRight(TRect& p, int x)
{
    p.Left = x - p.Width(), p.Right = x;
}
void SetTop(TRect& p, int y)
{
    p.Bottom = y + p.Height(), p.Top = y;
}
void SetBottom(TRect& p, int y)
{
    p.Top = y - p.Height(), p.Bottom = y;
}

}  // namespace

const TClassInfo& TUltraFormMagnet::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraFormMagnet>("TUltraFormMagnet");
    return info;
}

TUltraFormMagnet::TUltraFormMagnet(TComponent* owner) : TComponent(owner), FForm(FormOf(owner))
{
    for (auto& t : FLastSnap)
        t = kNever;
    // No hook at design time or without a form; FRegistered records whether the destructor must
    // unhook.
    if (!ComponentState().Contains(csDesigning) && FForm)
        FRegistered = RegisterWndProcHook(FForm, hoBefore, WndProcHook<&TUltraFormMagnet::MovingHook>(this));
}

TUltraFormMagnet::~TUltraFormMagnet()
{
    if (FRegistered)
        UnregisterWndProcHook(FForm, hoBefore, WndProcHook<&TUltraFormMagnet::MovingHook>(this));
}

int64_t TUltraFormMagnet::Now() const
{
    // Clock, when set, replaces the steady clock's milliseconds.
    if (Clock)
        return Clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TUltraFormMagnet::Recent(TEdge edge) const
{
    // Uses the absolute difference, so a stamp counts as recent within 250 ms on either side of
    // Now.
    return FLastSnap[edge] != kNever && std::llabs(Now() - FLastSnap[edge]) <= kRecentMs;
}

void TUltraFormMagnet::Stamp(TEdge edge)
{
    FLastSnap[edge] = Now();
}

TRect TUltraFormMagnet::WorkArea() const
{
    // Uses the form's screen, then the primary screen; an empty rectangle results when neither
    // exists.
    QScreen* screen = FForm ? FForm->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect r = screen->availableGeometry();
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

bool TUltraFormMagnet::MovingHook(TMessage& message)
{
    // Only WM_MOVING with a rectangle pointer is handled, and only while Active.
    if (!Active || message.Msg != WM_MOVING || !message.LParam)
        return false;
    const TRect O = RectOf(FForm);
    TRect P = *reinterpret_cast<TRect*>(message.LParam);
    ApplyMagnet(O, P);
    *reinterpret_cast<TRect*>(message.LParam) = P;
    // The adjusted P goes both back into the message and straight to the form.
    FForm->SetBounds(P.Left, P.Top, P.Width(), P.Height());
    return false;
}

void TUltraFormMagnet::ApplyMagnet(const TRect& O, TRect& P)
{
    if (ScreenMagnet)
        SnapToWorkArea(O, P, WorkArea());
    if (FormGlue)
        MoveGluedForms(P);
    if (MainFormMagnet && Application && Application->MainForm())
        SnapToMainForm(O, P, RectOf(Application->MainForm()));
}

// Distances beyond 255 pixels never snap, whatever Area says.
#define IN_2_A(x) ((x) >= 2 && (x) <= A && (x) <= 255)
// For example, with Area 10, a distance of 5 passes IN_2_A and one of 1 passes only IN_1_A; 300
// passes neither, even with Area 500.
#define IN_1_A(x) ((x) >= 1 && (x) <= A && (x) <= 255)

// T is the work area. The form moves left when P.Left < O.Left; the other branches cover right, up
// and down, and more than one can apply in a single move.
void TUltraFormMagnet::SnapToWorkArea(const TRect& O, TRect& P, const TRect& T)
{
    const int64_t A = Area;
    if (P.Left < O.Left) {
        // d is how far P's left edge lies inside the area, and e is how far its right edge lies
        // inside. For example, with T.Left 0 and Area 10, P.Left 6 snaps to 0, while P.Left -6
        // jumps out to -10.
        const int64_t d = P.Left - T.Left, e = T.Right - P.Right;
        // Within 250 ms of a left snap, only the short rule applies: back to T.Left while |d| is
        // under Area.
        if (!Recent(edLeft)) {
            if (IN_2_A(d) || std::llabs(d) == 1)
                SetLeft(P, T.Left), Stamp(edLeft);
            else if (IN_2_A(std::llabs(d)))
                SetLeft(P, T.Left - A), Stamp(edLeft);
            else if (IN_2_A(e))
                SetRight(P, T.Right - A), Stamp(edRight);
            else if (IN_1_A(std::llabs(e)))
                SetRight(P, T.Right), Stamp(edRight);
        } else if (std::llabs(d) < A)
            SetLeft(P, T.Left), Stamp(edLeft);
        else if (std::llabs(e) < A)
            SetRight(P, T.Right), Stamp(edRight);
    }
    if (O.Left < P.Left) {
        // Mirror of moving left: e is the gap to the area's right edge and f the overshoot past
        // its left edge.
        const int64_t e = T.Right - P.Right, f = T.Left - P.Left;
        if (!Recent(edRight)) {
            if (IN_2_A(e) || std::llabs(e) == 1)
                SetRight(P, T.Right), Stamp(edRight);
            else if (IN_2_A(std::llabs(e)))
                SetRight(P, T.Right + A), Stamp(edRight);
            else if (IN_2_A(f))
                SetLeft(P, T.Left), Stamp(edLeft);
            else if (IN_1_A(std::llabs(f)))
                SetLeft(P, T.Left + A), Stamp(edLeft);
        } else if (std::llabs(e) < A)
            SetRight(P, T.Right), Stamp(edRight);
        else if (std::llabs(f) < A)
            SetLeft(P, T.Left), Stamp(edLeft);
    }
    if (P.Top < O.Top) {
        // Same steps as moving left, applied to Top and Bottom.
        const int64_t d = P.Top - T.Top, e = T.Bottom - P.Bottom;
        if (!Recent(edTop)) {
            if (IN_2_A(d) || std::llabs(d) == 1)
                SetTop(P, T.Top), Stamp(edTop);
            else if (IN_2_A(std::llabs(d)))
                SetTop(P, T.Top - A), Stamp(edTop);
            else if (IN_2_A(e))
                SetBottom(P, T.Bottom - A), Stamp(edBottom);
            else if (IN_1_A(std::llabs(e)))
                SetBottom(P, T.Bottom), Stamp(edBottom);
        } else if (std::llabs(d) < A)
            SetTop(P, T.Top), Stamp(edTop);
        else if (std::llabs(e) < A)
            SetBottom(P, T.Bottom), Stamp(edBottom);
    }
    if (O.Top < P.Top) {
        // Not the mirror of moving up: its steps differ in order and form.
        const int64_t d = P.Top - T.Top, e = T.Bottom - P.Bottom;
        if (!Recent(edBottom)) {
            // For example, with T.Top 0 and Area 10, P.Top 5 moving down jumps to 10.
            if (IN_2_A(d))
                SetTop(P, T.Top + A), Stamp(edTop);
            else if (std::llabs(d) < A)
                SetTop(P, T.Top), Stamp(edTop);
            else if (IN_2_A(e))
                SetBottom(P, T.Bottom), Stamp(edBottom);
            else if (IN_1_A(std::llabs(e)))
                SetBottom(P, T.Bottom + A), Stamp(edBottom);
        } else if (std::llabs(d) < A)
            SetTop(P, T.Top), Stamp(edTop);
        else if (std::llabs(e) < A)
            SetBottom(P, T.Bottom + A), Stamp(edBottom);
    }
}

// Here T is the main form. Vertical snaps stamp only edTop and horizontal ones only edRight,
// sharing those timers with screen snapping.
void TUltraFormMagnet::SnapToMainForm(const TRect& O, TRect& P, const TRect& T)
{
    const int64_t A = Area;
    // Strict comparisons: a P whose left edge equals T's left edge does not count as overlapping.
    const auto horizontalOverlap = [&] {
        return (T.Left < P.Left && P.Left < T.Right) || (P.Left < T.Left && T.Left < P.Right);
    };
    const auto verticalOverlap = [&] {
        return (T.Top < P.Top && P.Top < T.Bottom) || (P.Top < T.Top && T.Top < P.Bottom);
    };
    if (P.Top < O.Top && horizontalOverlap()) {
        // a is the gap between P's top and the main form's bottom, and b the overlap of P's bottom
        // past its top. For example, with T.Bottom 100 and Area 10, P.Top 105 gives a = 5, and
        // P.Top becomes 100.
        const int64_t a = P.Top - T.Bottom, b = P.Bottom - T.Top;
        if (!Recent(edTop)) {
            if (IN_2_A(a))
                SetTop(P, T.Bottom), Stamp(edTop);
            else if (IN_2_A(-a))
                SetTop(P, T.Bottom - A), Stamp(edTop);
            else if (IN_2_A(b))
                SetBottom(P, T.Top), Stamp(edTop);
            else if (IN_2_A(-b))
                SetBottom(P, T.Top - A), Stamp(edTop);
        } else if (std::llabs(a) < A)
            SetTop(P, T.Bottom), Stamp(edTop);
        else if (std::llabs(b) < A)
            SetBottom(P, T.Top), Stamp(edTop);
    }
    if (O.Top < P.Top && horizontalOverlap()) {
        const int64_t a = P.Top - T.Bottom, b = P.Bottom - T.Top;
        if (!Recent(edTop)) {
            if (IN_2_A(a))
                SetTop(P, T.Bottom + A), Stamp(edTop);
            else if (IN_2_A(-a))
                SetTop(P, T.Bottom), Stamp(edTop);
            else if (IN_1_A(b))
                SetBottom(P, T.Top), Stamp(edTop);
            else if (IN_2_A(std::llabs(b)))
                SetBottom(P, T.Top + A), Stamp(edTop);
        } else if (std::llabs(a) < A)
            SetTop(P, T.Bottom), Stamp(edTop);
        else if (b < A)
            SetBottom(P, T.Top), Stamp(edTop);
    }
    if (P.Left < O.Left && verticalOverlap()) {
        // a is P's left edge measured from the main form's right edge, and b P's right edge
        // measured from its left edge.
        const int64_t a = P.Left - T.Right, b = P.Right - T.Left;
        if (!Recent(edRight)) {
            if (IN_2_A(a))
                SetLeft(P, T.Right), Stamp(edRight);
            else if (IN_2_A(std::llabs(a)))
                SetLeft(P, T.Right - A), Stamp(edRight);
            else if (IN_2_A(b))
                SetRight(P, T.Left), Stamp(edRight);
            else if (IN_2_A(std::llabs(b)))
                SetRight(P, T.Left - A), Stamp(edRight);
        } else if (std::llabs(a) < A)
            SetLeft(P, T.Right), Stamp(edRight);
        else if (std::llabs(b) < A)
            SetRight(P, T.Left), Stamp(edRight);
    }
    if (O.Left < P.Left && verticalOverlap()) {
        // Distances are measured the other way round, from T's left edge to P's right edge and
        // from T's right edge to P's left edge.
        const int64_t a = T.Left - P.Right, b = T.Right - P.Left;
        if (!Recent(edRight)) {
            if (IN_2_A(a))
                SetRight(P, T.Left), Stamp(edRight);
            else if (IN_2_A(std::llabs(a)))
                SetRight(P, T.Left + A), Stamp(edRight);
            else if (IN_2_A(b))
                SetLeft(P, T.Right), Stamp(edRight);
            else if (IN_2_A(std::llabs(b)))
                SetLeft(P, T.Right + A), Stamp(edRight);
        } else if (std::llabs(a) < A)
            SetRight(P, T.Left), Stamp(edRight);
        else if (std::llabs(b) < A)
            SetLeft(P, T.Right), Stamp(edRight);
    }
}

#undef IN_2_A
#undef IN_1_A

void TUltraFormMagnet::MoveGluedForms(const TRect& P)
{
    if (!Application || !FForm)
        return;
    // m is the form's current position; dx and dy are how far the move takes it.
    const TRect m = RectOf(FForm);
    const int dx = P.Left - m.Left, dy = P.Top - m.Top;
    for (int i = 0; i < Application->ComponentCount(); ++i) {
        auto* form = dynamic_cast<TForm*>(Application->Components(i));
        // Only visible top-level forms owned by Application, other than this one, are candidates.
        if (!form || form == FForm || form->parentWidget() || !form->Visible())
            continue;
        const TRect f = RectOf(form);
        // A form counts as glued when one of its edges lies on the same coordinate as this form's
        // opposite edge; the other axis is not checked.
        if (m.Right == f.Left || m.Bottom == f.Top || f.Right == m.Left || f.Bottom == m.Top)
            form->SetBounds(f.Left + dx, f.Top + dy, f.Width(), f.Height());
    }
}
