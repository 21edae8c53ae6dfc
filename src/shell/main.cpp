// Program entry: folders and log, the single-instance guard, the global
// resource windows, the main window, then the event loop.
#include <signal.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QTimer>

#include <string>

#include "EasySystem/UltraOsSystem.h"
#include "shell/EndSignals.h"
#include "shell/LarkspurGlobal.h"
#include "shell/MprisBinding.h"
#include "shell/ProgramSwitches.h"
#include "shell/ShellInstances.h"
#include "shell/UltraGlobalRes.h"
#include "shell/fLarkspurMain.h"
#include "platform/log/Log.h"
#include "platform/rtl/QtText.h"

namespace {

// The borderless window places itself, which Wayland forbids to clients;
// XWayland allows it. The list lets Qt fall back to Wayland without xcb.
bool PreferXcbOnWayland()
{
    const char* platform = ::getenv("QT_QPA_PLATFORM");
    if ((platform && *platform) || !::getenv("WAYLAND_DISPLAY") || !::getenv("DISPLAY"))
        return false;
    ::setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerInfoSwitches(argc, argv, stdout))
        return 0;

    // The end signals wait, blocked, until the loop can take them; threads
    // started before then inherit the mask, so the main thread gets them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    const bool askedForXcb = PreferXcbOnWayland();
    InitAppPaths();
    if (!UserDataPath().empty() && logging::Open(UserDataPath() + "Logs", ExeBaseName()))
        logging::InstallCrashHandler();

    TUltraVersion version;
    version.ProgramName = "Sonavi";
    logging::Message(version.Title());
    logging::NameValue("AppPath", AppPath());
    logging::NameValue("UserDataPath", UserDataPath());
    logging::NameValue("CommonDataPath", CommonDataPath());
    logging::NameValue("SettingsFileName", SettingsFileName());
    if (askedForXcb)
        logging::Message("Wayland session: asking Qt for the xcb platform (XWayland)");
    SeedDefaultEngineFile();

    {
        TApplication app(argc, argv);
        Application->Initialize();
        // The main window decides itself when it becomes visible.
        Application->ShowMainForm = false;
        logging::NameValue("Platform", QStringToAnsi(QGuiApplication::platformName()));

        // Made after the application object, so it ends before it (the
        // order of the end is written down in ShellInstances.h).
        TShellInstances instances;
        TEndSignals endWatcher;
        endWatcher.OnSignal = [](int sig) {
            logging::Message(sig == SIGTERM  ? "Ending on SIGTERM"
                             : sig == SIGHUP ? "Ending on SIGHUP"
                                             : "Ending on SIGINT");
            // As a quit from the desktop: pause, keep the placement, end.
            if (fmLarkspur) {
                fmLarkspur->ShutdownSteps();
                return;
            }
            if (fmUltraGlobalRes)
                fmUltraGlobalRes->SetQuitting(true);
            Application->Terminate();
        };
        pthread_sigmask(SIG_UNBLOCK, &endSignals, nullptr);

        EnsureUltraGlobalRes();
        fmUltraGlobalRes->ReleaseGuard();
        SetAppInstanceName("Larkspur");
        if (fmUltraGlobalRes->CheckPreviousInstance("TfmLarkspur")) {
            Application->Terminate();
            logging::Flush();
            return 0;
        }

        instances.CreateGlobalResource();
        TForm::Create<TfmLarkspurGlobal>(Application);
        TForm* mainForm = Application->CreateForm<TfmLarkspur>();
        fmUltraGlobalRes->OnQuitRequest = [] {
            // After the answer went back to the sender.
            if (fmLarkspur)
                QTimer::singleShot(0, fmLarkspur, [] { fmLarkspur->ShutdownSteps(); });
        };
        logging::NameValue("MainWindow", mainForm->WindowClassName());
        // Media keys and the desktop's player widgets (owned by the window).
        if (fmLarkspur)
            (new TMprisBinding(fmLarkspur))->Register(QDBusConnection::sessionBus());

        try {
            Application->Run();
        } catch (...) {
            // Whatever escapes the loop ends the program normally.
        }
    }
    logging::Flush();
    return 0;
}
