/*
 * Implements forms over Qt widgets and the application object over QApplication. The TApplication
 * constructor creates the Qt application, becomes the global Application and installs itself as
 * the process error handler. Exceptions that leave any Qt event handler are caught in
 * TQtApplication::notify and go through HandleException and HandleError to OnException or the log.
 * A close request flows through OnCloseQuery and OnClose, then ends a modal loop, terminates the
 * application for the main form, or hides, minimises or frees the form. Window-state changes of
 * the main form reach the application, which fires OnMinimize or OnRestore; a destroyed form is
 * forgotten as MainForm.
 */
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QWindowStateChangeEvent>

#include "platform/log/Log.h"
#include "platform/vcl/ApplicationHooks.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/QtText.h"
#include "platform/rtl/SysUtils.h"

// Set by the TApplication constructor and cleared by its destructor; forms may exist without it,
// so every use checks for null first.
TApplication* Application = nullptr;

namespace {

// Qt must not see an exception leave an event handler; each one ends in the
// application's handler instead, and the loop goes on.
class TQtApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            // HandleException rethrows the current exception, so it can only be called inside this
            // catch block; returning false reports the event as unhandled.
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (Application)
                Application->HandleException(nullptr);
            return false;
        }
    }
};

}  // namespace

// --- TForm ---------------------------------------------------------------

const TClassInfo& TForm::StaticClassInfo()
{
    static const TClassInfo info =
        TClassInfo::Define<TForm>("TForm", {
                                               Property("Caption", &TForm::Caption, &TForm::SetCaption),
                                               Property("WindowState", &TForm::WindowState, &TForm::SetWindowState),
                                           });
    return info;
}

TForm::TForm(TComponent* owner) : QWidget(nullptr), TComponent(owner)
{
    // The default procedure forwards to the virtual WndProc, so a subclass can override WndProc or
    // chain a replacement through SetWindowProc.
    FWindowProc = [this](TMessage& message) { WndProc(message); };
}

TForm::~TForm()
{
    // FDestroyed makes this a no-op when OnDestroy already ran, whether from a subclass
    // destructor, a DeferredDelete or the application's clean-up.
    BeforeDestruction();
    // Clears MainForm when it points here, so the application never keeps a dangling pointer.
    if (Application)
        Application->Forget(this);
}

void TForm::AfterConstruction()
{
    if (FCreated)
        return;
    FCreated = true;
    if (OnCreate)
        OnCreate(this);
}

void TForm::BeforeDestruction()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    if (OnDestroy)
        OnDestroy(this);
}

TWndMethod TForm::SetWindowProc(TWndMethod proc)
{
    std::swap(FWindowProc, proc);
    // After the swap, proc holds the old procedure, which is handed back to the caller.
    return proc;
}

LRESULT TForm::Perform(uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    TMessage message{msg, wParam, lParam, 0};
    // A copy: the procedure may replace itself or free the form meanwhile.
    const TWndMethod proc = FWindowProc;
    if (proc)
        proc(message);
    return message.Result;
}

std::string TForm::Caption() const
{
    return QStringToAnsi(windowTitle());
}

void TForm::SetCaption(const std::string& caption)
{
    setWindowTitle(AnsiToQString(caption));
}

void TForm::SetBounds(int left, int top, int width, int height)
{
    setGeometry(left, top, width, height);
}

TWindowState TForm::WindowState() const
{
    const Qt::WindowStates state = windowState();
    if (state & Qt::WindowMinimized)
        return wsMinimized;
    // A full-screen window is also reported as maximised.
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return wsMaximized;
    return wsNormal;
}

void TForm::SetWindowState(TWindowState state)
{
    // Clears only the minimised and maximised bits, so other flags such as full-screen survive.
    // Example: a maximised form asked for wsMinimized gets Minimized|Maximized, so Restore can
    // bring it back maximised.
    Qt::WindowStates flags = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (state == wsMinimized)
        flags |= Qt::WindowMinimized | (windowState() & Qt::WindowMaximized);
    if (state == wsMaximized)
        flags |= Qt::WindowMaximized;
    setWindowState(flags);
}

void TForm::Show()
{
    show();
    raise();
}

bool TForm::Close()
{
    // close() delivers closeEvent synchronously, and closeEvent sets FClosed only when the form
    // really goes; resetting it first discards any earlier result.
    FClosed = false;
    close();
    return FClosed;
}

int TForm::ShowModal()
{
    // A running modal loop for this form is what makes a second ShowModal invalid.
    if (FModalLoop)
        throw EInvalidOperation("Cannot make a visible window modal");
    FModalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    Show();
    QEventLoop loop;
    FModalLoop = &loop;
    // OnShow may already have set a result or closed the form during Show(); entering the loop
    // then would wait with nothing left to end it.
    if (FModalResult == mrNone && isVisible())
        loop.exec();
    FModalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    return FModalResult;
}

void TForm::SetModalResult(int result)
{
    FModalResult = result;
    // Setting mrNone does not end the modal loop.
    if (FModalLoop && result != mrNone)
        FModalLoop->quit();
}

TForm* TForm::FindWindow(const std::string& className)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TForm*>(widget); form && SameText(form->WindowClassName(), className))
            return form;
    return nullptr;
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example on un-minimising, so OnShow
    // fires only for shows the program asks for.
    if (!event->spontaneous() && OnShow)
        OnShow(this);
}

void TForm::closeEvent(QCloseEvent* event)
{
    // Qt hides the widget when the event is accepted; every other outcome
    // ignores it and acts itself.
    event->ignore();
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(this, canClose);
    if (!canClose)
        return;
    TCloseAction action = caHide;
    if (OnClose)
        OnClose(this, action);
    if (action == caNone)
        return;
    FClosed = true;
    // Inside a modal loop the close action is not applied: the loop ends, ShowModal hides the
    // form, and the result becomes mrCancel unless one was already set.
    if (FModalLoop) {
        if (FModalResult == mrNone)
            FModalResult = mrCancel;
        FModalLoop->quit();
        return;
    }
    // Closing the main form ends the program whatever action OnClose chose.
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
        event->accept();
        return;
    }
    switch (action) {
    case caHide:
        event->accept();
        break;
    case caMinimize:
        SetWindowState(wsMinimized);
        break;
    case caFree:
        // The deferred delete passes through event(), which runs OnDestroy before the destructor.
        deleteLater();
        break;
    case caNone:
        break;
    }
}

void TForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !Application || Application->MainForm() != this)
        return;
    Application->MainFormStateChanged((windowState() & Qt::WindowMinimized) != 0);
}

bool TForm::event(QEvent* event)
{
    // A released form runs its destruction handler while it is still whole.
    if (event->type() == QEvent::DeferredDelete)
        BeforeDestruction();
    return QWidget::event(event);
}

// --- TApplication ----------------------------------------------------------

const TClassInfo& TApplication::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TApplication>("TApplication");
    return info;
}

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr)
{
    if (Application)
        throw EInvalidOperation("Only one application object may exist");
    FQtApp = std::make_unique<TQtApplication>(argc, argv);
    // Closing windows never ends the program by itself; Terminate does.
    FQtApp->setQuitOnLastWindowClosed(false);
    Application = this;
    SetApplicationTerminated(false);
    // The previous handler is kept and put back by the destructor.
    FPreviousErrorHandler =
        SetApplicationErrorHandler([this](const std::exception& error) { HandleError(nullptr, error); });
}

TApplication::~TApplication()
{
    // Forms run their destruction handlers while every form still exists,
    // newest first, then the owner frees them, before Qt goes.
    for (int i = ComponentCount() - 1; i >= 0; --i)
        if (auto* form = dynamic_cast<TForm*>(Components(i)))
            form->BeforeDestruction();
    DestroyComponents();
    FMainForm = nullptr;
    SetApplicationErrorHandler(std::move(FPreviousErrorHandler));
    FQtApp.reset();
    Application = nullptr;
}

std::string TApplication::Title() const
{
    return QStringToAnsi(QApplication::applicationDisplayName());
}

void TApplication::SetTitle(const std::string& title)
{
    QApplication::setApplicationDisplayName(AnsiToQString(title));
}

void TApplication::Run()
{
    // A Terminate called before Run, for example from an OnCreate handler, makes Run return at
    // once.
    if (FTerminated)
        return;
    if (ShowMainForm && FMainForm)
        FMainForm->Show();
    QApplication::exec();
}

void TApplication::Terminate()
{
    FTerminated = true;
    SetApplicationTerminated(true);
    QApplication::quit();
}

void TApplication::Minimize()
{
    if (FMainForm)
        FMainForm->SetWindowState(wsMinimized);
}

void TApplication::Restore()
{
    if (!FMainForm)
        return;
    // A form minimised from the maximised state keeps its maximised flag (see SetWindowState), so
    // it is restored maximised.
    FMainForm->SetWindowState(FMainForm->windowState() & Qt::WindowMaximized ? wsMaximized : wsNormal);
}

void TApplication::MainFormStateChanged(bool minimized)
{
    // Repeated state events with an unchanged minimised state fire no handler.
    if (minimized == FMinimized)
        return;
    FMinimized = minimized;
    const TNotifyEvent& handler = minimized ? OnMinimize : OnRestore;
    if (handler)
        handler(this);
}

void TApplication::Forget(TForm* form)
{
    if (FMainForm == form)
        FMainForm = nullptr;
}

void TApplication::HandleException(TObject* sender)
{
    try {
        // With no exception being handled, this rethrow calls std::terminate.
        throw;
    } catch (const std::exception& error) {
        HandleError(sender, error);
    } catch (...) {
        HandleError(sender, Exception("Unknown error"));
    }
}

void TApplication::HandleError(TObject* sender, const std::exception& error)
{
    // The handler must not throw into the event loop either.
    try {
        if (OnException)
            OnException(sender, error);
        else
            ShowException(error);
    } catch (const std::exception& again) {
        logging::Error(again.what());
    } catch (...) {
        logging::Error("Unknown error in the error handler");
    }
}

void TApplication::ShowException(const std::exception& error)
{
    logging::Error(error.what());
}
