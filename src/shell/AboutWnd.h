#pragma once
// TfmAbout: the program's name, version and the maker's home page. The
// caller creates it, calls ShowAbout (modal) and frees it. Main thread only.

#include <string>

#include "platform/vcl/Forms.h"

class QLabel;
class QPushButton;
class QFrame;

class TfmAbout : public TForm {
    SONAVI_CLASS(TfmAbout, TForm)

public:
    explicit TfmAbout(TComponent* owner);
    ~TfmAbout() override;

    QLabel* lbProgramName;
    QLabel* lbVersion;
    QLabel* lbUrl;
    QFrame* sBevel1;
    QPushButton* btnOk;

    // The maker's home page shown (a trailing slash is left out).
    std::string HomePage;

    void ShowAbout();
    void lbUrlClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
