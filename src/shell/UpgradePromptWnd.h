#pragma once
// TfmUpgradePrompt: shows an available upgrade's text and offers to
// download it. One instance, made on first use by the upgrade centre and
// reused. Main thread only.

#include <string>

#include "platform/vcl/Forms.h"

class QPlainTextEdit;
class QPushButton;

class TfmUpgradePrompt : public TForm {
    SONAVI_CLASS(TfmUpgradePrompt, TForm)

public:
    explicit TfmUpgradePrompt(TComponent* owner);
    ~TfmUpgradePrompt() override;

    QPlainTextEdit* mmUpgradeMsg;
    QPushButton* btnDownload;

    // Modal; true when the user chose the download button. False at once,
    // without showing it again, while the prompt is already on screen.
    bool AskDownload(const std::string& message);
    const std::string& Message() const { return FMessage; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceControls();
    std::string FMessage;
};

extern TfmUpgradePrompt* fmUpgradePrompt;
