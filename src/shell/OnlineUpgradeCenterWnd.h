#pragma once
// TfmOnlineUpgradeCenter: checks the maker's upgrade server a few minutes
// after StartChecking and then every two hours, through the upgrader
// updMain. An offer whose first file is a setup of this platform is
// downloaded, verified and run, and the program restarts; any other offer
// is shown to the user, who may open the download page. The window stays
// hidden. Main thread only: the upgrader raises its events here.
//
// Check cycle: armed (timer on) -> checking (timer off, stage 0) -> outcome
// -> re-armed for two hours (stage 1). An approved offer goes on to
// downloading -> downloaded (Quitting set, prompt shown, OnUpgradeReady)
// -> the setup runs and the program ends.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "EasySystem/Upgrader/AutoUpgrader.h"
#include "platform/vcl/Forms.h"

class QFrame;
class QProgressBar;
class QTimer;

class TfmOnlineUpgradeCenter : public TForm {
    SONAVI_CLASS(TfmOnlineUpgradeCenter, TForm)

public:
    explicit TfmOnlineUpgradeCenter(TComponent* owner);
    ~TfmOnlineUpgradeCenter() override;

    QFrame* pnlInfo;
    QProgressBar* pbDownProgress;
    QTimer* tmUpgradeCheck;
    TauAutoUpgrader* updMain;

    int CheckInterval = 0;   // ms from LastCheck to the next check
    uint32_t LastCheck = 0;  // tick count
    uint8_t CheckStage = 0;  // 0 while the first-stage check runs
    bool RestartAfterUpgrade = true;
    bool CanCloseNow = false;
    bool ShowDuringUpgrade = false;

    // The maker's upgrade server ("http://host[:port][/prefix]"); the
    // information file and the download page lie under it.
    std::string UpgradeServer;
    std::string InfoFileAddress() const;
    std::string DownloadPageAddress() const;

    void StartChecking();
    void CheckTick();
    void SetStage(uint8_t stage);
    void RunCheck();
    void CheckFinished();
    bool ApproveUpgrade(const std::string& message, const std::vector<std::string>& files);
    void SetRestartNeeded(bool value);
    void UpgradeDownloaded();

    // Called once the program runs for the first time after an upgrade; a
    // restart found before this was set is delivered by StartChecking.
    std::function<void(TfmOnlineUpgradeCenter* sender)> OnUpgradeRestarted;
    std::function<void(TfmOnlineUpgradeCenter* sender)> OnUpgradeReady;
    // Ends the program once the setup runs: closes the main window (which,
    // with Quitting set, exits). Tests replace it.
    std::function<void()> QuitApplication;

private:
    std::string ServerAddress(const char* path) const;
    void FormCloseQuery(bool& canClose);
    void FormClose(TCloseAction& action);
    void updMainBeginUpgrade(const std::string& message, const std::vector<std::string>& files, bool& upgrade);
    void updMainProgress(int64_t bytesRead, int64_t fileSize);
    void updMainEndUpgrade();
    void updMainAfterRestart();

    bool FRestartPending = false;
};
