#pragma once
// TfmPromptMsg: a modal message that closes itself after a time-out while
// its OK button counts the seconds down. One instance, made on first use and
// reused; hidden between uses. Main thread only.

#include <cstdint>
#include <string>

#include "platform/vcl/Forms.h"

class QLabel;
class QPushButton;
class QTimer;

class TfmPromptMsg : public TForm {
    SONAVI_CLASS(TfmPromptMsg, TForm)

public:
    explicit TfmPromptMsg(TComponent* owner);
    ~TfmPromptMsg() override;

    QLabel* lbPrompt;
    QPushButton* btnOk;
    QTimer* tmAutoDone;

    // Milliseconds; 0 is taken as 15 000 by ShowPromptMsg.
    int PromptTimeout = 15000;
    // Tick count when the current run began.
    uint32_t PromptShownAt = 0;

    // Shows Text modally until OK or the time-out; returns when it closes.
    void Run(const std::string& text, bool atCorner, int timeout);
    // Closes with OK once the time-out has passed; otherwise shows the seconds
    // left on the button. True when it closed the window.
    bool UpdateCountDown();

private:
    void FormShow();
    void tmAutoDoneTimer();
};

// The instance, once ShowPromptMsg made it.
extern TfmPromptMsg* fmPromptMsg;

// Makes the prompt if there is none and runs it (Timeout 0: 15 000 ms).
void ShowPromptMsg(const std::string& text, bool atCorner, int timeout);
