#pragma once
// Binds the MPRIS2 service to the main window: desktop commands run the
// window's own actions (the play buttons, the volume bar, the quit item), so
// the command guard and paging hold for them too; the player's state is
// read whenever the window shows a change of it (and twice a second while a
// song plays, with the window's own play-information tick), and the service
// tells the desktop what changed. Main thread only.
#include <QDBusConnection>
#include <QObject>

#include <memory>
#include <string>

class TMprisService;
class TfmLarkspur;

class TMprisBinding : public QObject {
public:
    explicit TMprisBinding(TfmLarkspur* window);
    ~TMprisBinding() override;

    // Takes org.mpris.MediaPlayer2.sonavi on the connection; a failure is
    // logged (a desktop without a session bus simply has no media keys).
    bool Register(QDBusConnection connection);
    // Reads the player's state now (also done whenever the window shows a change).
    void Refresh();

private:
    TfmLarkspur* FWindow;
    std::unique_ptr<TMprisService> FService;
    std::string FSongUrl;
    int64_t FSerial = 0;
};
