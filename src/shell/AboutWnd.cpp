/*
 * Builds the about dialog in code at fixed pixel positions. ShowAbout fills the name, version and
 * home page labels, then shows the dialog modally. The home page label has no click signal of its
 * own, so the form filters its mouse events and opens the address through the shell when it is
 * released.
 */
#include "shell/AboutWnd.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "EasySystem/UltraOsSystem.h"
#include "EasySystem/UltraShell.h"
#include "shell/ShellText.h"
#include "shell/UltraGlobalRes.h"
#include "platform/skin/SkinTheme.h"

const TClassInfo& TfmAbout::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TfmAbout>("TfmAbout");
    return info;
}

namespace {

// The label is owned by its parent widget. A transparent background lets the form's background
// show through the text.
QLabel* CentredLabel(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(x, y, w, h);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

}  // namespace

TfmAbout::TfmAbout(TComponent* owner) : TForm(owner)
{
    SetName("fmAbout");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(388, 206);
    setFont(SkinQFont(Ansi("新宋体"), -12));
    SetCaption(Ansi("关于"));
    setWindowIcon(QApplication::windowIcon());

    lbProgramName = CentredLabel(this, "lbProgramName", 30, 24, 300, 29);
    lbProgramName->setFont(SkinQFont(Ansi("新宋体"), -19, true));
    lbVersion = CentredLabel(this, "lbVersion", 30, 68, 300, 12);
    lbUrl = CentredLabel(this, "lbUrl", 30, 104, 300, 12);
    lbUrl->setCursor(Qt::PointingHandCursor);
    lbUrl->setStyleSheet("color: blue");
    // The form watches the label's events; see eventFilter.
    lbUrl->installEventFilter(this);
    sBevel1 = new QFrame(this);
    sBevel1->setObjectName("sBevel1");
    sBevel1->setGeometry(12, 136, 365, 5);
    sBevel1->setFrameShape(QFrame::HLine);
    sBevel1->setFrameShadow(QFrame::Sunken);
    btnOk = new QPushButton(U8("确定"), this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(152, 160, 75, 25);
    btnOk->setDefault(true);
    // OK only sets the modal result to mrOk.
    connect(btnOk, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
}

TfmAbout::~TfmAbout()
{
    BeforeDestruction();
}

void TfmAbout::ShowAbout()
{
    lbProgramName->setText(AnsiToQString(ProgramTitle()));
    TUltraVersion version;
    lbVersion->setText(AnsiToQString(version.VersionTitle()));
    std::string url = HomePage;
    // Strips every trailing slash: "a/b//" becomes "a/b", and "/" becomes empty.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    lbUrl->setText(AnsiToQString(url));
    ShowModal();
}

void TfmAbout::lbUrlClick()
{
    // Opens exactly the text shown, without the stripped slashes. An empty label opens nothing.
    const std::string url = QStringToAnsi(lbUrl->text());
    if (!url.empty())
        ShellExecuteFile(url, "", "", swNormal);
}

bool TfmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lbUrl && event->type() == QEvent::MouseButtonRelease)
        lbUrlClick();
    // The release is still handed to the base class, not consumed.
    return TForm::eventFilter(watched, event);
}
