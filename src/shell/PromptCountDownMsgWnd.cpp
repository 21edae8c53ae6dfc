/*
 * A modal prompt that closes itself and counts down on its button, kept as a single reused
 * instance. ShowPromptMsg makes the form the first time; its constructor records it in
 * fmPromptMsg. Run fills in the text, starts a 500 ms timer, places the window and blocks in
 * ShowModal. Each tick recomputes the time left from PromptShownAt and either closes the prompt
 * with OK or rewrites the button text. The timer is stopped again once ShowModal returns.
 */
#include "shell/PromptCountDownMsgWnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "shell/ShellText.h"
#include "shell/UltraGlobalRes.h"
#include "platform/log/Log.h"
#include "platform/rtl/SysTime.h"
#include "platform/rtl/SysUtils.h"
#include "platform/skin/SkinTheme.h"

TfmPromptMsg* fmPromptMsg = nullptr;

const TClassInfo& TfmPromptMsg::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TfmPromptMsg>("TfmPromptMsg");
    return info;
}

TfmPromptMsg::TfmPromptMsg(TComponent* owner) : TForm(owner)
{
    SetName("fmPromptMsg");
    // Stays-on-top is set here as well; Run clears it and sets it again on each show.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    setFixedSize(327, 124);
    setFont(SkinQFont(Ansi("新宋体"), -12));

    lbPrompt = new QLabel(this);
    lbPrompt->setObjectName("lbPrompt");
    lbPrompt->setGeometry(21, 9, 278, 68);
    lbPrompt->setWordWrap(true);
    lbPrompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbPrompt->setFont(SkinQFont(Ansi("新宋体"), -16));
    lbPrompt->setStyleSheet("color: black");

    btnOk = new QPushButton(U8("确定"), this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(29, 83, 262, 25);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });

    tmAutoDone = new QTimer(this);
    // Ticks every half second. The countdown reads the real elapsed time, so a late tick does not
    // drift the seconds shown.
    tmAutoDone->setInterval(500);
    connect(tmAutoDone, &QTimer::timeout, this, [this] { tmAutoDoneTimer(); });

    OnShow = [this](TObject*) { FormShow(); };
    SetCaption(ProgramTitle());
    // Only the first instance becomes the global one; a second form leaves the pointer alone.
    if (!fmPromptMsg)
        fmPromptMsg = this;
}

TfmPromptMsg::~TfmPromptMsg()
{
    BeforeDestruction();
    if (fmPromptMsg == this)
        fmPromptMsg = nullptr;
}

void TfmPromptMsg::Run(const std::string& text, bool atCorner, int timeout)
{
    SetCaption(ProgramTitle());
    lbPrompt->setText(AnsiToQString(text));
    lbPrompt->setToolTip(AnsiToQString(text));
    // Stored before the timer starts, so the first tick reads this run's time-out and not the
    // previous one's.
    PromptTimeout = timeout;
    tmAutoDone->start();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (atCorner) {
        // Bottom-right corner, 30 px from the right edge and 40 px from the bottom of the primary
        // screen's geometry.
        move(screen.width() - width() - 30, screen.height() - height() - 40);
    } else {
        move(screen.x() + (screen.width() - width()) / 2, screen.y() + (screen.height() - height()) / 2);
    }
    // Taken just before ShowModal, so the time spent placing the window does not count against the
    // time-out.
    PromptShownAt = GetTickCount();
    // Normal and back to always-on-top: re-asserts the top-most place.
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    ShowModal();
    // ShowModal returns only when the prompt closes; stopping here keeps a hidden prompt from
    // ticking.
    tmAutoDone->stop();
}

void TfmPromptMsg::FormShow()
{
    QApplication::alert(this);
}

void TfmPromptMsg::tmAutoDoneTimer()
{
    // Stopped while it works and restarted only if the prompt is still open. A close therefore
    // leaves the timer stopped, and a throw is logged but does not end the countdown.
    tmAutoDone->stop();
    bool closed = false;
    try {
        closed = UpdateCountDown();
    } catch (const std::exception& e) {
        logging::Error(e.what());
    }
    if (!closed)
        tmAutoDone->start();
}

bool TfmPromptMsg::UpdateCountDown()
{
    // TickDiff is given the start and the current tick, which keeps the elapsed time measurable
    // across a tick-counter wrap.
    const uint32_t elapsed = TickDiff(PromptShownAt, GetTickCount());
    // Compared in 64 bits, so a large unsigned elapsed value is not mixed with the signed
    // time-out. The prompt closes only once elapsed is strictly past the time-out.
    if (static_cast<int64_t>(PromptTimeout) < static_cast<int64_t>(elapsed)) {
        SetModalResult(mrOk);
        return true;
    }
    // Whole seconds, truncated. Example: a 15000 ms time-out with 600 ms elapsed gives 14400 /
    // 1000 = 14. At exactly 15000 ms the button shows 0 before the next tick closes the prompt.
    const int64_t left = (static_cast<int64_t>(PromptTimeout) - elapsed) / 1000;
    btnOk->setText(AnsiToQString(Format(Ansi("确定 ( 在 %d 秒之后关闭 )").c_str(), static_cast<int>(left))));
    return false;
}

void ShowPromptMsg(const std::string& text, bool atCorner, int timeout)
{
    if (!fmPromptMsg)
        TForm::Create<TfmPromptMsg>(Application);
    // A time-out of 0 means the default of 15 000 ms; any other value is passed through unchanged.
    fmPromptMsg->Run(text, atCorner, timeout == 0 ? 15000 : timeout);
}
