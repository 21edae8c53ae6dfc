/*
 * A single reused dialog that shows an upgrade's text and asks whether to download it. The
 * constructor builds a read-only text box and a default button whose click closes the dialog with
 * OK, and records the first instance in fmUpgradePrompt. PlaceControls lays the two out from the
 * current size and runs again on every resize. AskDownload fills in the text, moves the dialog to
 * the bottom-right and blocks in ShowModal.
 */
#include "shell/UpgradePromptWnd.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "shell/ShellText.h"
#include "platform/skin/SkinTheme.h"

TfmUpgradePrompt* fmUpgradePrompt = nullptr;

const TClassInfo& TfmUpgradePrompt::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TfmUpgradePrompt>("TfmUpgradePrompt");
    return info;
}

TfmUpgradePrompt::TfmUpgradePrompt(TComponent* owner) : TForm(owner)
{
    SetName("fmUpgradePrompt");
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    resize(342, 213);
    setFont(SkinQFont(Ansi("新宋体"), -12));
    SetCaption(Ansi("Sonavi 新版本 升级提示"));

    mmUpgradeMsg = new QPlainTextEdit(this);
    mmUpgradeMsg->setObjectName("mmUpgradeMsg");
    mmUpgradeMsg->setReadOnly(true);
    mmUpgradeMsg->setStyleSheet("background: white; color: black");
    btnDownload = new QPushButton(U8("下载最新版本"), this);
    btnDownload->setObjectName("btnDownload");
    btnDownload->setDefault(true);
    btnDownload->setFont(SkinQFont(Ansi("新宋体"), -14));
    connect(btnDownload, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
    // Placed once here because no resize event has arrived yet; resizeEvent takes over from then
    // on.
    PlaceControls();
    if (!fmUpgradePrompt)
        fmUpgradePrompt = this;
}

TfmUpgradePrompt::~TfmUpgradePrompt()
{
    BeforeDestruction();
    if (fmUpgradePrompt == this)
        fmUpgradePrompt = nullptr;
}

// Anchored: the memo on all sides, the button left and bottom.
void TfmUpgradePrompt::PlaceControls()
{
    // An 8 px margin at the left and top. At the initial 342 x 213 the text box is 327 x 154, and
    // the button sits at y 173.
    mmUpgradeMsg->setGeometry(8, 8, width() - 15, height() - 59);
    btnDownload->setGeometry(76, height() - 40, 173, 29);
}

void TfmUpgradePrompt::resizeEvent(QResizeEvent* event)
{
    TForm::resizeEvent(event);
    PlaceControls();
}

bool TfmUpgradePrompt::AskDownload(const std::string& message)
{
    // The text and position are updated even when the call returns false below, so the prompt
    // already on screen shows the newest message.
    FMessage = message;
    mmUpgradeMsg->setPlainText(AnsiToQString(message));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Measured from the screen's width and height alone: 20 px from the right edge and 40 px from
    // the bottom.
    move(screen.width() - width() - 20, screen.height() - height() - 40);
    if (isVisible())
        return false;
    // Any way of closing other than the download button counts as false.
    return ShowModal() == mrOk;
}
