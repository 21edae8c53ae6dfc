#pragma once
// TauAutoUpgrader: checks the maker's signed upgrade information file,
// downloads the offered files over THttpCli, verifies each against the
// signed size and SHA-256, and restarts the program through the downloaded
// setup. Main thread only: the transfers run on the main loop's HTTP client
// and every event is raised there (never from inside a libcurl call).
//
// One check: CheckUpdate reads InfoFileURL. Its outcome is exactly one of
// OnHostUnreachable, OnNoInfoFile, OnNoUpdateAvailable (also for a file
// whose signature, size or digest is wrong: the reason goes to the log),
// or OnBeginUpgrade. An approved offer downloads into a private folder
// (0700), raising OnProgress and OnFileDone, then OnEndUpgrade; after that
// the hidden wizard "finishes" WizardAutoClickTickCount ms later and, with
// RestartNeeded, the first file is run without a shell as the setup with
// RestartParams, and OnQuitApplication asks the program to end.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EasySystem/Upgrader/UpgradeInfo.h"
#include "platform/rtl/Component.h"

class THttpCli;
class QTimer;

enum TUpgradeMethod { umUseExternalSetup, umSelfUpgrade };
enum TVersionControl { byDate, byNumber };
enum TAutoUpgraderShowMessage {
    mAskUpgrade,
    mConnLost,
    mHostUnreachable,
    mLostFile,
    mNoInfoFile,
    mNoUpdateAvailable,
    mPasswordRequest
};
using TAutoUpgraderShowMessages = std::set<TAutoUpgraderShowMessage>;
enum TWizardLanguage { wlAuto, wlEnglish, wlChineseSimplified };

// Where the upgrader is: idle, reading the information file, downloading
// the approved files, or downloaded and waiting for the wizard's finish.
enum TUpgraderState { usIdle, usCheckingInfo, usDownloading, usDownloaded };

struct TUpgradeInfoFileSettings {
    TUpgradeMethod UpgradeMethod = umUseExternalSetup;
};

struct TUpgradeWizardSettings {
    TWizardLanguage Language = wlAuto;
    bool StayOnTop = false;
};

using TUpgradeNotifyEvent = std::function<void(TObject* sender)>;
// files: the offered addresses, absolute. Set upgrade to approve.
using TBeginUpgradeEvent =
    std::function<void(TObject* sender, const std::string& upgradeMsg, const std::vector<std::string>& files,
                       TUpgradeMethod method, bool& upgrade)>;
using TUpgradeProgressEvent =
    std::function<void(TObject* sender, const std::string& fileUrl, int64_t bytesRead, int64_t fileSize)>;
using TFileDoneEvent = std::function<void(TObject* sender, const std::string& fileName)>;

// The first file's kind of setup program, by its name's extension (letter
// case ignored): ".run" self-extracting installers here, ".exe" on Windows.
enum TSetupKind { skNone, skRun, skExe };
TSetupKind SetupKindOf(const std::string& fileName);
bool IsSetupOfThisPlatform(const std::string& fileName);

class TauAutoUpgrader : public TComponent {
    SONAVI_CLASS(TauAutoUpgrader, TComponent)

public:
    explicit TauAutoUpgrader(TComponent* owner = nullptr);
    ~TauAutoUpgrader() override;

    TUpgradeInfoFileSettings InfoFile;
    TUpgradeWizardSettings Wizard;
    std::string InfoFileURL;
    TVersionControl VersionControl = byNumber;
    // "%d.%d.%d.%d" of the running program.
    std::string VersionNumber;
    // The upgrader never shows message boxes; kept as the program sets it.
    TAutoUpgraderShowMessages ShowMessages;
    bool WizardWndVisibled = false;
    bool WizardAutoClickUsed = true;
    int WizardAutoClickTickCount = 0;
    bool RestartNeeded = true;
    std::string RestartParams;
    // The first argument of the restarted program.
    std::string RestartParameter = "/afterupgrade";
    // The program the setup starts again; by default this one as started.
    std::string RestartCommand;
    // Keys the information file may be signed with (the build's by default).
    std::vector<TUpgradePublicKey> TrustedKeys;

    // Starts a check unless one is running.
    void CheckUpdate();
    // Ends a running check or download; no outcome event follows.
    void Abort();
    bool Busy() const { return FState == usCheckingInfo || FState == usDownloading; }
    TUpgraderState State() const { return FState; }
    // The wizard's final button: restarts through the setup when downloaded.
    void WizardFinish();

    // Raises OnAfterRestart when the first argument is RestartParameter
    // (letter case ignored); true then.
    bool DetectRestart(const std::vector<std::string>& arguments);

    // The private folder of the last download, empty before one.
    const std::string& DownloadFolder() const { return FFolder; }
    // The process id of the setup last started, 0 when none was.
    int64_t SetupProcessId() const { return FSetupPid; }

    TBeginUpgradeEvent OnBeginUpgrade;
    TUpgradeNotifyEvent OnEndUpgrade;
    TUpgradeProgressEvent OnProgress;
    TFileDoneEvent OnFileDone;
    TUpgradeNotifyEvent OnAfterRestart;
    TUpgradeNotifyEvent OnHostUnreachable;
    TUpgradeNotifyEvent OnNoUpdateAvailable;
    TUpgradeNotifyEvent OnNoInfoFile;
    // After the setup started: the program should end now.
    TUpgradeNotifyEvent OnQuitApplication;

private:
    struct TDownload;

    void InfoRequestDone(uint16_t error);
    void OfferReceived(const TUpgradeInfo& info);
    void StartFile();
    void FileData(const char* data, int len);
    void FileRequestDone(uint16_t error);
    void Outcome(const TUpgradeNotifyEvent& event);
    void Reject(const std::string& why);
    void RemoveFolder();
    void RunSetup();

    TUpgraderState FState = usIdle;
    std::unique_ptr<THttpCli> FHttp;
    std::unique_ptr<QTimer> FWizardTimer;
    std::string FInfoBody;
    std::vector<TUpgradeFileEntry> FFiles;  // addresses resolved
    std::vector<std::string> FLocalFiles;
    size_t FCurrent = 0;
    std::unique_ptr<TDownload> FDownload;
    std::string FFolder;
    int64_t FSetupPid = 0;
};
