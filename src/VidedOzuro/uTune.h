#pragma once
// TdmTune: the tune engine. It loads the engine file and keeps the chosen
// site, catalog and song list; fetches and scrapes one page of the active
// song list; resolves a song's page to its stream address and plays it
// through the play core.
//
// Main thread only: the HTTP events, the engine timer's tick and the play
// core's events all arrive on the thread that made the module, and every
// call is made there. Songs are asked for by posting a message
// (TuneObj->RequestSongs) so the fetch starts on the next 10 ms tick, never
// inside the caller's handler. Nothing here blocks on the network.
//
// Outcome of a song request: exactly one of TuneObj's OnSongsGetOk /
// OnSongsGetFailed per request (a request superseded by a newer one ends
// as failed; SongsFailure says why). A play page that cannot be fetched
// (no connection, a status other than 200, an empty body, not a page) and
// an address the play core cannot open raise TuneObj's
// OnSongPlayUrlGetFailed (PlayFailure says why); a stop by the caller
// raises nothing. A page without a usable player call is opened all the
// same and fails in the play core (OnAfterPlay, then the core's
// OnPlayFailed).
//
// Each song leaves its trace in the log: "song", "page" and "stream".

#include "VidedOzuro/TuneFailure.h"
#include "VidedOzuro/TunePlayResolver.h"
#include "VidedOzuro/TuneScraper.h"
#include "VidedOzuro/TuneSiteModel.h"
#include "VidedOzuro/uTuneVis.h"
#include "platform/http/HttpCli.h"
#include "nglib/NGBasic.h"
#include "nglib/NGScript.h"
#include "nglib/NGTimer.h"
#include "playcore/MdrPlayCore.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Exception.h"

#include <functional>
#include <memory>
#include <string>

SONAVI_EXCEPTION(EAssertionFailed, Exception);

class TdmTune;

using TTuneNotifyEvent = std::function<void(TObject* sender)>;

// Posted to TuneObj: fetch page CurrentPageIndex of the active song list.
inline constexpr int32_t TuneMsgGetSongs = 101;

class TTuneObject : public TNGBasicObject {
    SONAVI_CLASS(TTuneObject, TNGBasicObject)
public:
    explicit TTuneObject(TdmTune* module = nullptr);

    // Posts TuneMsgGetSongs and returns; the fetch starts on the next tick.
    void RequestSongs();
    void HandleMessage(uint32_t time, const TNGMsgHeader& msg) override;

    // sender: this object.
    TTuneNotifyEvent OnSongsGetOk;
    TTuneNotifyEvent OnSongsGetFailed;
    // Never raised: the play core reports a song that starts.
    TTuneNotifyEvent OnSongPlayUrlGetOk;
    // The song could not be started: its play page failed, or its address
    // could not be opened (dmTune's PlayFailure).

    TTuneNotifyEvent OnSongPlayUrlGetFailed;

private:
    TdmTune* FModule;
};

class TdmTune : public TComponent {
    SONAVI_CLASS(TdmTune, TComponent)
public:
    explicit TdmTune(TComponent* owner = nullptr);
    ~TdmTune() override;

    // Components, by their form names.
    THttpCli* hcSongItemsHtml;
    THttpCli* hcSongPlayHtml;
    TNGTimer* ntTune;
    TNGXMLLoader* xlTune;
    TNGScript* sptTune;  // ready for scripts; the engine runs none itself

    // --- inputs from the caller (the program computes them at start) ------
    // UserDataPath + "Engines/songtaste.xml"; process code page.
    const std::string& EngineFileName() const { return FEngineFileName; }
    void SetEngineFileName(const std::string& path) { FEngineFileName = path; }
    // Reads MusicSiteRoot from the settings file (default when absent).
    void SetSettingsFileName(const std::string& path);
    // Scheme and host of the music site, no trailing slash.
    const std::string& MusicSiteRoot() const { return FMusicSiteRoot; }
    void SetMusicSiteRoot(const std::string& root) { FMusicSiteRoot = root; }

    // --- site model and selection -----------------------------------------
    // Raises EAssertionFailed when the loader gives nothing, and the parse
    // error of a broken file.
    bool LoadEngineFile();
    TNGXMLDataList* SiteList() const { return FSiteList.get(); }
    int SiteCount() const;
    TTuneSiteAttrib* GetSite(int index) const;

    TTuneSiteAttrib* ActiveSite() const { return FActiveSite; }
    TTuneCatalogAttrib* ActiveCatalog() const { return FActiveCatalog; }
    // A direct write leaves CatalogActiveIndex as it is.
    void SetActiveCatalog(TTuneCatalogAttrib* catalog) { FActiveCatalog = catalog; }
    int CatalogActiveIndex() const { return FCatalogActiveIndex; }
    void SetCatalogActiveIndex(int value);
    TTuneSongListAttrib* ActiveSongListItem() const { return FActiveSongListItem; }
    void SetActiveSongListItem(TTuneSongListAttrib* item) { FActiveSongListItem = item; }
    int SongListActiveIndex() const { return FSongListActiveIndex; }
    void SetSongListActiveIndex(int value);
    bool SelectFirstSongList();
    TTuneSongItem* ActiveSongItem() const { return FActiveSongItem; }
    TTuneFavorites* Favorites() const { return FFavorites.get(); }

    // --- song lists -----------------------------------------------------------
    TTuneObject* TuneObj() const { return FTuneObj.get(); }
    int CurrentPageIndex() const { return FCurrentPageIndex; }
    void SetCurrentPageIndex(int value) { FCurrentPageIndex = value; }
    const std::string& PageUrl() const { return FPageUrl; }
    void FetchSongPage(int page);
    int SongCount() const { return static_cast<int>(FSongs.size()); }
    // Why the last song request failed; Kind None when it was superseded or
    // aborted.
    const TTuneFailure& SongsFailure() const { return FSongsFailure; }
    // None outside 0..SongCount()-1.
    TTuneSongItem* GetSong(int index) const;
    // Replaces the song list with the songs of page (a page already in
    // memory) and raises OnSongsGetOk or OnSongsGetFailed: the end of every
    // fetch that brought a page.
    void ScrapeSongPage(const std::string& page);

    // --- playing ----------------------------------------------------------
    // Made on first read, owned by the module.
    TMdrPlayCore* PlayCore();
    TTuneSongItem* PlayingSongItem() const { return FPlayingSongItem; }
    bool PlayPaused() const { return FPlayPaused; }
    // Why the last song could not be started (OnSongPlayUrlGetFailed).
    const TTuneFailure& PlayFailure() const { return FPlayFailure; }
    // item stays the caller's and must outlive the play; only its
    // SongFileUrl is written.
    bool PlaySong(TTuneSongItem* item);
    void RequestPlayPage(const std::string& address);
    // The stream address of a play page; none without a usable call.
    std::optional<std::string> ResolvePlayPage(const std::string& page) { return FResolver.Resolve(page); }
    void OpenAndPlay();
    void StopSong();
    void PauseSong();
    void ResumeSong();
    bool IsSongPlaying();
    bool IsPlayingSong(const TTuneSongItem* item) const;
    bool IsPlayingSong(const TTuneMyFavoriteItemAttrib* item) const;
    // After every playback attempt (the core's OnAfterSongPlay); sender:
    // the module.
    TTuneNotifyEvent OnAfterPlay;

    // --- visualisation (uTuneVis.h) ------------------------------------------
    TTuneVisHost& Vis() { return FVis; }
    HWND VisWndHandle() const { return FVis.VisWndHandle(); }
    void SetVisWndHandle(HWND window) { FVis.SetVisWndHandle(window); }
    bool VisAvsVisible() const { return FVis.VisAvsVisible(); }
    void ScanVisPlugins() { FVis.ScanVisPlugins(); }
    // Fed from the player's tap; the play core's window answers the plug-in.
    void ShowVisualization();
    void HideVisualization() { FVis.HideVisualization(); }

    // The settings both HTTP clients share.
    static void SetupSiteClient(THttpCli& client);

private:
    bool LoadSiteList(const std::string& path);
    void ClearSongs();
    void SongsGetOk();
    void SongsGetFailed(TTuneFailure failure);
    void PlayFailed(TTuneFailure failure);
    bool IsPlayingAddress(const std::string& songUrl, const std::string& songFileUrl) const;

    void ntTuneTimer(TObject* sender);
    void hcSongItemsHtmlDocData(TObject* sender, const char* buffer, int len);
    void hcSongItemsHtmlRequestDone(TObject* sender, THttpRequest rqType, uint16_t errCode);
    void hcSongItemsHtmlSocketError(TObject* sender);
    void hcSongPlayHtmlDocData(TObject* sender, const char* buffer, int len);
    void hcSongPlayHtmlRequestDone(TObject* sender, THttpRequest rqType, uint16_t errCode);

    bool FAlive = true;
    std::string FEngineFileName;
    std::string FMusicSiteRoot;

    std::unique_ptr<TNGXMLDataList> FSiteList;
    TTuneSiteAttrib* FActiveSite = nullptr;
    TTuneCatalogAttrib* FActiveCatalog = nullptr;
    int FCatalogActiveIndex = -1;
    TTuneSongListAttrib* FActiveSongListItem = nullptr;
    int FSongListActiveIndex = -1;
    TTuneSongItem* FActiveSongItem = nullptr;  // set by nothing; kept for the windows
    std::unique_ptr<TTuneFavorites> FFavorites;

    std::unique_ptr<TTuneObject> FTuneObj;
    int FCurrentPageIndex = 1;
    std::string FPageUrl;
    std::string FPageBuffer;
    // A song request whose outcome is still to be raised: a socket failure
    // arrives both as a socket error and as a failed request, and must be
    // reported once.
    bool FSongsPending = false;
    TTuneFailure FSongsFailure;
    TTuneSongList FSongs;
    TTuneSongScraper FScraper;

    std::unique_ptr<TMdrPlayCore> FPlayCore;  // made on first read
    TTuneVisHost FVis;
    TTuneSongItem* FPlayingSongItem = nullptr;
    bool FPlayPaused = false;
    std::string FPlayBuffer;
    TTuneFailure FPlayFailure;
    TTunePlayResolver FResolver;
};

// The one module of the program (set by the first TdmTune made, cleared
// when it goes).
extern TdmTune* dmTune;
