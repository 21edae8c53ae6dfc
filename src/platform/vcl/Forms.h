#pragma once
// Forms and the application object over Qt Widgets.
//
// A form is a QWidget and a TComponent. Its owner decides its lifetime (the
// owner frees it); its parent widget only decides where it is shown, so a
// form docked into another window's panel is still freed by its owner.
// Main thread only.

#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/Component.h"
#include "platform/vcl/MessageWindow.h"

class QApplication;
class QEventLoop;

enum TWindowState { wsNormal, wsMinimized, wsMaximized };
SONAVI_ENUM_NAMES(TWindowState, "wsNormal", "wsMinimized", "wsMaximized");

enum TCloseAction { caNone, caHide, caFree, caMinimize };

// Sent to a form while it is dragged; LParam points to the proposed
// rectangle (TRect, screen coordinates), which the procedure may change.
constexpr uint32_t WM_MOVING = 0x0216;

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

using TNotifyEvent = std::function<void(TObject* sender)>;
using TCloseQueryEvent = std::function<void(TObject* sender, bool& canClose)>;
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;

class TForm : public QWidget, public TComponent {
    SONAVI_CLASS(TForm, TComponent)

public:
    explicit TForm(TComponent* owner = nullptr);
    ~TForm() override;

    // Creates a form of class T and runs its OnCreate, as a form that comes
    // from a form description is created.
    template <class T, class... Args>
    static T* Create(TComponent* owner, Args&&... args)
    {
        T* form = new T(owner, std::forward<Args>(args)...);
        form->AfterConstruction();
        return form;
    }

    // Runs OnCreate once. Create() and TApplication::CreateForm call it.
    void AfterConstruction();
    // Runs OnDestroy once. A subclass whose OnDestroy handler uses its own
    // members calls this first in its destructor; a close with caFree and
    // the application's clean-up call it before the form goes.
    void BeforeDestruction();

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    int Left() const { return geometry().x(); }
    int Top() const { return geometry().y(); }
    int Width() const { return geometry().width(); }
    int Height() const { return geometry().height(); }
    void SetBounds(int left, int top, int width, int height);

    TWindowState WindowState() const;
    void SetWindowState(TWindowState state);

    bool Visible() const { return isVisible(); }
    void SetVisible(bool visible) { setVisible(visible); }
    void Show();
    void Hide() { hide(); }
    // Asks OnCloseQuery and OnClose; true when the form went (hidden,
    // minimised or freed, or the application ends).
    bool Close();

    // Shows the form modally and returns its ModalResult once it is set or
    // the form is closed (closing gives mrCancel).
    int ShowModal();
    int ModalResult() const { return FModalResult; }
    void SetModalResult(int result);

    // The class name other processes find the window by.
    const std::string& WindowClassName() const { return FWindowClassName; }
    void SetWindowClassName(const std::string& name) { FWindowClassName = name; }
    // The first top-level form of this process whose WindowClassName is
    // className (letter case ignored); none when absent.
    static TForm* FindWindow(const std::string& className);

    // The form's window procedure: every message the form is sent (Perform)
    // goes through it, the standard one being WndProc. Setting it returns the
    // previous one, so that a replacement can chain to it and put it back; a
    // procedure may replace itself, or free the form, while it runs.
    const TWndMethod& WindowProc() const { return FWindowProc; }
    TWndMethod SetWindowProc(TWndMethod proc);
    LRESULT Perform(uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TCloseQueryEvent OnCloseQuery;
    TCloseEvent OnClose;
    TNotifyEvent OnDestroy;

protected:
    // The standard procedure: answers 0.
    virtual void WndProc(TMessage& message) { message.Result = 0; }

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool FCreated = false;
    bool FDestroyed = false;
    bool FClosed = false;
    int FModalResult = mrNone;
    QEventLoop* FModalLoop = nullptr;
    std::string FWindowClassName;
    TWndMethod FWindowProc;
};

// The application object: the Qt application, the main form, and the
// handler that every exception caught in an event ends in.
class TApplication : public TComponent {
    SONAVI_CLASS(TApplication, TComponent)

public:
    // argc must outlive the object, as Qt requires.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    void Initialize() {}

    // When set, Run shows the main form first.
    bool ShowMainForm = true;

    std::string Title() const;
    void SetTitle(const std::string& title);

    TForm* MainForm() const { return FMainForm; }
    // Creates a form owned by the application; the first becomes MainForm.
    template <class T>
    T* CreateForm()
    {
        T* form = new T(this);
        if (!FMainForm)
            FMainForm = form;
        form->AfterConstruction();
        return form;
    }

    // Runs the event loop until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // Minimises or restores the main form; OnMinimize and OnRestore follow
    // whenever the main form enters or leaves the minimised state.
    void Minimize();
    void Restore();
    TNotifyEvent OnMinimize;
    TNotifyEvent OnRestore;

    // The standard handler: call inside a catch block. Gives the exception to
    // OnException when set, else writes its message to the log as an error.
    // Errors caught by message windows and timers arrive here too.
    void HandleException(TObject* sender);
    void HandleError(TObject* sender, const std::exception& error);
    std::function<void(TObject* sender, const std::exception& error)> OnException;
    void ShowException(const std::exception& error);

    QApplication* QtApp() const { return FQtApp.get(); }

private:
    friend class TForm;
    void MainFormStateChanged(bool minimized);
    void Forget(TForm* form);

    std::unique_ptr<QApplication> FQtApp;
    std::function<void(const std::exception&)> FPreviousErrorHandler;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    bool FMinimized = false;
};

// The application object, while it exists.
extern TApplication* Application;
