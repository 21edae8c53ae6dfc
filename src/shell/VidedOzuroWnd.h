#pragma once
// TfmVidedOzuro: the song list window. It shows the songs of the current
// page of the active song list, pages through the list, and is the one
// place songs are played from: it drives the tune engine (dmTune, made
// here) and pushes play information to the main window.
//
// Play states: idle -> buffering (PlaySongAt: status text, play timer on)
// -> playing (position and length known: status cleared) <-> paused; from
// playing, the end of the stream, a failure or a position that has not
// moved for longer than the stall watch's interval post "GotoNextSong" to
// this window, which plays the next row. The automatic advance is never
// lost: when the command guard refuses it, it runs as soon as the guard's
// window ends. A song that cannot start (its page fails, the engine cannot
// open it, the core reports a failure, it stalls before playing) shows why
// in the status line and counts as a failure; after kMaxFailuresInRow in a
// row the window stops advancing and says what to check, until the user
// acts. A song that plays resets the count. An advance over an empty page
// waits for the page being fetched, or stops: no song is played again by
// itself.
//
// Main thread only: the engine's and the play core's events arrive here.

#include <QAction>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

#include "shell/PlayInfo.h"
#include "platform/tree/VirtualTree.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/MessageWindow.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;
class QMenu;
class TVisView;
class TSkinButton;
class TSkinEdit;
class TSkinPanel;
class TdmTune;
class TTuneCatalogAttrib;
class TTuneSongItem;
class TTuneSongListAttrib;

class TfmVidedOzuro : public TForm {
    SONAVI_CLASS(TfmVidedOzuro, TForm)

public:
    explicit TfmVidedOzuro(TComponent* owner);
    ~TfmVidedOzuro() override;

    struct TSongNodeData {
        TTuneSongItem* Song;  // owned by the engine's current page
    };

    // --- components -----------------------------------------------------------
    TSkinPanel* pnlToolbar;
    TSkinButton* btnRefreshSongs;
    TSkinButton* btnPrevSong;
    TSkinButton* btnNextSong;
    TSkinButton* btnPrevPage;
    TSkinEdit* edPageIndex;
    TSkinButton* btnNextPage;
    TSkinButton* btnShowVis;
    QWidget* pnlSongs;
    TSkinPanel* pnlTreeSongs;
    TVirtualStringTree* treeSongs;
    QWidget* pnlRightAD;
    QWidget* pnlVis;
    TImageList ilToolbar;
    TImageList ilSongTree;
    QTimer* tmPlayInfo;
    // Carries out an automatic advance the command guard refused.
    QTimer* tmAutoAdvance;

    QAction* actRefreshSongs;
    QAction* actGotoPrevSong;
    QAction* actGotoNextSong;
    QAction* actGotoPrevPage;
    QAction* actGotoNextPage;
    QAction* actShowVis;

    // Hidden test controls (their handlers work).
    QWidget* pnlTest;
    QComboBox* cbSongSites;
    QListWidget* lbCatalogList;
    QListWidget* lbSongLists;
    QPushButton* btnGetSongLists;
    QPushButton* btnGetSongs;
    QPushButton* btnPlaySong;
    QPushButton* btnStopSong;
    QPushButton* btnGotoNextPage;
    QPushButton* btnNextSongTest;
    QLineEdit* edSongFileUrl;
    QLineEdit* edPlayStatus;

    // --- operations -------------------------------------------------------------
    // -1: the focused row, else the first.
    void PlaySongAt(int index);
    void PlayNextSong();
    void PlayPrevSong();
    void PausePlay();
    void ResumePlay();
    void LoadSites();
    void SelectSongList(TTuneCatalogAttrib* catalog, TTuneSongListAttrib* songList);
    void FetchCurrentPage();
    void FillSongTree();
    void ClearSongTree();
    void RefreshSongTree();
    void SetPlayStatus(const std::string& text);
    void UpdatePlayInfo();

    void btnGetSongListsClick();
    void btnGetSongsClick();

    // Toolbar commands; each runs only when the command guard accepts it.
    void actRefreshSongsExecute();
    void actGotoPrevSongExecute();
    void actGotoNextSongExecute();
    void actGotoPrevPageExecute();
    void actGotoNextPageExecute();
    void actShowVisExecute();
    bool AcceptCommand();

    // --- state ------------------------------------------------------------------
    int CurrentIndex() const { return FCurrentIndex; }
    // Always present; the object the tune engine plays.
    TTuneSongItem& CurrentSong() const { return *FCurrentSong; }
    const std::string& PlayStatus() const { return FPlayStatus; }
    bool AutoPlayPending() const { return FAutoPlayPending; }
    bool VisShown() const { return FVisShown; }
    // The panel's id as the plug-in host knows it (an opaque window id).
    uintptr_t VisPanelId() const;
    TVisView* VisView() const { return FVisView; }
    QMenu* pmSwitchVis = nullptr;
    uint32_t GotoNextSongMsg() const { return FGotoNextSongMsg; }
    HWND Handle() const { return FWindow ? FWindow->Handle() : 0; }
    // The watch's interval may be shortened (tests); 15000 ms by default.
    TStallWatch& StallWatch() { return FStall; }
    static constexpr int kMaxFailuresInRow = 3;
    // Songs in a row that did not play; true once the window gave up.
    int FailuresInRow() const { return FFailures; }
    bool GaveUp() const { return FGaveUp; }

    TNotifyEvent OnPlayStatusChange;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void BuildToolbar();
    void BuildSongTree();
    void BuildTestControls();
    QAction* MakeAction(const char* name, const char* caption, const char* hint, void (TfmVidedOzuro::*handler)());
    void WindowProc(TMessage& message);

    void TuneSongsGetOk();
    void TuneSongsGetFailed();
    void TuneAfterPlay();
    void TuneSongPlayUrlGetFailed();
    void PlayCoreSongCompleted();
    void PlayCoreFailed();
    void PlayCoreStopped();
    // GotoNextSong: serial is the play it was posted for (0: any).
    void AutoAdvance(WPARAM serial);
    void PostAutoAdvance();
    // A song that did not play: shows why, counts it when counted, moves on
    // or gives up.
    void SongFailed(const std::string& text, bool counted);
    void GiveUp();
    void UserActed();
    void StopForEmptyPage();
    // True when no song is held: the move waits for the page on its way or
    // stops for an empty page.
    bool WaitOrStopWithoutSongs();
    void CheckStall(int64_t position);
    void StopForStall();
    void SetVisShown(bool shown);
    void SetUpVisualization();
    void edPageIndexKeyDown(int& key);
    void lbCatalogListClick();
    void lbSongListsClick();
    void btnStopSongClick();
    void btnGotoNextPageClick();

    void treeSongsInitNode(PVirtualNode node);
    void treeSongsGetText(PVirtualNode node, int column, std::string& cellText);
    void treeSongsGetImageIndexEx(PVirtualNode node, int column, int& imageIndex, const TImageList*& images);
    void treeSongsPaintText(QFont& font, PVirtualNode node);
    void treeSongsDblClick();

    // dmTune when this window made it (none when one existed already); it
    // ends in the destructor, before the tree whose nodes point into it.
    std::unique_ptr<TdmTune> FTune;
    int FCurrentIndex = -1;
    std::unique_ptr<TTuneSongItem> FCurrentSong;
    std::string FPlayStatus;
    bool FAutoPlayPending = true;
    bool FVisShown = false;
    TVisView* FVisView = nullptr;
    TCommandGuard FGuard;
    TStallWatch FStall;
    int FFailures = 0;
    bool FGaveUp = false;
    std::string FLastFailure;     // shown until a song plays
    bool FAutoAdvancing = false;  // inside an automatic advance
    bool FPageFetching = false;   // a page of songs is on its way
    bool FAdvanceAfterFetch = false;
    WPARAM FPlaySerial = 0;  // counts PlaySongAt calls
    uint32_t FGotoNextSongMsg = 0;
    std::unique_ptr<TMessageWindow> FWindow;
    TWndMethod FSavedWindowProc;
};

// The one song list window, from its creation until it goes.
extern TfmVidedOzuro* fmVidedOzuro;
