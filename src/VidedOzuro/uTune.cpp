// The data module: its components, lifetime and timer, and the site model
// with the selection. Song lists are in uTuneSongs.cpp, playing in
// uTunePlay.cpp.
#include "VidedOzuro/uTune.h"

#include "VidedOzuro/TuneSettings.h"
#include "platform/rtl/CodePage.h"

#include <filesystem>
#include <system_error>

// Global access to the module: set to the first TdmTune constructed and cleared when that one is
// destroyed.
TdmTune* dmTune = nullptr;

const TClassInfo& TTuneObject::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TTuneObject>("TTuneObject");
    return info;
}

const TClassInfo& TdmTune::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TdmTune>("TdmTune");
    return info;
}

TTuneObject::TTuneObject(TdmTune* module) : FModule(module) {}

// Only posts a message. The fetch runs later, when the timer makes TuneObj process its messages.
void TTuneObject::RequestSongs()
{
    PostMsg(TuneMsgGetSongs);
}

void TTuneObject::HandleMessage(uint32_t time, const TNGMsgHeader& msg)
{
    // The base class handles the message first. A get-songs message then fetches the module's
    // current song page, provided a module is set.
    TNGBasicObject::HandleMessage(time, msg);
    if (msg.MsgId == TuneMsgGetSongs && FModule)
        FModule->FetchSongPage(FModule->CurrentPageIndex());
}

// Both site clients get the same setup: HTTP 1.0, up to 5 redirects followed, a fixed
// browser-style agent string, no proxy or SOCKS server, a bandwidth limit and single-threaded
// operation.
void TdmTune::SetupSiteClient(THttpCli& client)
{
    client.SetRequestVer("1.0");
    client.SetFollowRelocation(true);
    client.SetLocationChangeMaxCount(5);
    client.SetAgent(
        "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; GTB5; Mozilla/4.0 (compatible; MSIE 6.0; Windows NT "
        "5.1; SV1) ;  EmbeddedWB 14.52; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022; .NET CLR "
        "1.1.4322)");
    client.SetAccept("*/*");
    client.SetNoCache(false);
    client.SetLocalAddr("0.0.0.0");
    client.SetProxy("");
    client.SetProxyPort("80");
    client.SetSocksLevel("5");
    client.SetSocksAuthentication(socksNoAuthentication);
    client.SetSocksServer("");
    client.SetBandwidthLimit(10000);
    client.SetBandwidthSampling(1000);
    client.SetOptions(THttpCliOptions{});
    client.SetMultiThreaded(false);
    // Both fetch pages: an audio stream behind a page address is a failure
    // at its header, not 16 MiB of "page".
    client.SetPagesOnly(true);
}

// The data classes are registered before anything can load the engine file. Components created
// with this as owner belong to the module. FFavorites has no owner and lives in its unique_ptr.
TdmTune::TdmTune(TComponent* owner) : TComponent(owner), FMusicSiteRoot(kDefaultMusicSiteRoot)
{
    RegisterTuneDataClasses();
    // Only the first instance becomes dmTune; later ones leave it unchanged.
    if (!dmTune)
        dmTune = this;

    hcSongItemsHtml = new THttpCli(this);
    hcSongItemsHtml->SetName("hcSongItemsHtml");
    SetupSiteClient(*hcSongItemsHtml);
    // The handlers capture this, which is why the destructor clears them before the clients are
    // freed.
    hcSongItemsHtml->OnDocData = [this](TObject* s, const char* b, int n) { hcSongItemsHtmlDocData(s, b, n); };
    hcSongItemsHtml->OnRequestDone = [this](TObject* s, THttpRequest r, uint16_t e) {
        hcSongItemsHtmlRequestDone(s, r, e);
    };
    hcSongItemsHtml->OnSocketError = [this](TObject* s) { hcSongItemsHtmlSocketError(s); };
    // SOCKS errors go to the same handler as socket errors; the error code and text are dropped.
    hcSongItemsHtml->OnSocksError = [this](TObject* s, int, const std::string&) { hcSongItemsHtmlSocketError(s); };

    hcSongPlayHtml = new THttpCli(this);
    hcSongPlayHtml->SetName("hcSongPlayHtml");
    SetupSiteClient(*hcSongPlayHtml);
    hcSongPlayHtml->OnDocData = [this](TObject* s, const char* b, int n) { hcSongPlayHtmlDocData(s, b, n); };
    hcSongPlayHtml->OnRequestDone = [this](TObject* s, THttpRequest r, uint16_t e) {
        hcSongPlayHtmlRequestDone(s, r, e);
    };
    // Socket and SOCKS failures of a play page end in a failed request
    // anyway, which reports them.

    xlTune = new TNGXMLLoader(this);
    xlTune->SetName("xlTune");
    // Element names of the engine file are mapped to the model classes. Load creates them by name,
    // so the classes must already be registered.
    xlTune->ClassMap().Add("TuneSite=TTuneSiteAttrib");
    xlTune->ClassMap().Add("TuneCatalog=TTuneCatalogAttrib");
    xlTune->ClassMap().Add("TuneSongList=TTuneSongListAttrib");
    xlTune->SetKeyType(ktNone);

    sptTune = new TNGScript(this);
    sptTune->SetName("sptTune");

    FTuneObj = std::make_unique<TTuneObject>(this);
    FFavorites = std::make_unique<TTuneFavorites>(nullptr);

    ntTune = new TNGTimer(this);
    ntTune->SetName("ntTune");
    // The timer fires every 10 ms while it serves work.
    ntTune->SetInterval(10);
    ntTune->OnTimer = [this](TObject* s) { ntTuneTimer(s); };
    // Ticks only while TuneObj has work: no 10 ms wake-ups while idle.
    ntTune->Serve(FTuneObj.get());
    ntTune->SetEnabled(true);
}

TdmTune::~TdmTune()
{
    // Cleared first, so a timer tick that still arrives during teardown does nothing.
    FAlive = false;
    ntTune->SetEnabled(false);
    // The clients are freed after this body; an abort then must not reach
    // a module that is half gone.
    for (THttpCli* client : {hcSongItemsHtml, hcSongPlayHtml}) {
        client->OnDocData = nullptr;
        client->OnRequestDone = nullptr;
        client->OnSocketError = nullptr;
        client->OnSocksError = nullptr;
        client->OnSessionClosed = nullptr;
        // Abort runs after the handlers are cleared, so nothing it triggers calls back into this
        // module.
        client->Abort();
    }
    ClearSongs();
    // The play core's handlers are cleared before it is freed, so its teardown does not call back
    // into the module.
    if (FPlayCore) {
        FPlayCore->OnPlayStopped = nullptr;
        FPlayCore->OnAfterSongPlay = nullptr;
        FPlayCore.reset();
    }
    // The pointers into the site list are cleared before the list itself is freed.
    FPlayingSongItem = nullptr;
    FActiveSite = nullptr;
    FActiveCatalog = nullptr;
    FActiveSongListItem = nullptr;
    FSiteList.reset();
    FTuneObj.reset();
    FFavorites.reset();
    if (dmTune == this)
        dmTune = nullptr;
}

void TdmTune::SetSettingsFileName(const std::string& path)
{
    // An empty path, or a missing or empty Root value, gives the default root.
    FMusicSiteRoot = ReadMusicSiteRoot(path);
}

void TdmTune::ntTuneTimer(TObject*)
{
    // Messages are processed only while the module is alive, with the timer's last tick as their
    // time.
    if (FAlive && FTuneObj)
        FTuneObj->ProcessMessages(ntTune->LastTick());
}

// --- site model ---------------------------------------------------------------

bool TdmTune::LoadSiteList(const std::string& path)
{
    std::error_code ec;
    // A missing or non-regular file returns false and leaves the current list and selection as
    // they are. ec keeps is_regular_file from throwing.
    if (path.empty() || !std::filesystem::is_regular_file(AnsiToOsPath(path), ec))
        return false;
    // From here on, the old list and the selection are dropped before loading. A failed load
    // throws and leaves no list.
    FActiveSite = nullptr;
    FActiveCatalog = nullptr;
    FActiveSongListItem = nullptr;
    FSiteList.reset();
    std::unique_ptr<TNGXMLDataList> list = xlTune->Load(AnsiToWide(path));
    if (!list)
        throw EAssertionFailed("Load data " + path + " Failed!");
    FSiteList = std::move(list);
    return true;
}

bool TdmTune::LoadEngineFile()
{
    FActiveSite = nullptr;
    FActiveCatalog = nullptr;
    FCatalogActiveIndex = -1;
    FActiveSongListItem = nullptr;
    FSongListActiveIndex = -1;
    FActiveSongItem = nullptr;

    const bool loaded = LoadSiteList(FEngineFileName);
    // With no list or an empty one, the result is false when the file was missing and true when it
    // loaded but was empty. Otherwise the first site and its first catalog are selected; no song
    // list is selected here.
    if (!FSiteList || FSiteList->Count() == 0)
        return loaded;
    FActiveSite = GetSite(0);
    if (FActiveSite && FActiveSite->CatalogCount() > 0) {
        FActiveCatalog = FActiveSite->Catalog(0);
        FCatalogActiveIndex = 0;
        return true;
    }
    // A loaded file whose first site has no catalogs returns true, with the site selected but no
    // catalog.
    return loaded;
}

int TdmTune::SiteCount() const
{
    return FSiteList ? FSiteList->Count() : 0;
}

TTuneSiteAttrib* TdmTune::GetSite(int index) const
{
    return FSiteList ? dynamic_cast<TTuneSiteAttrib*>(FSiteList->Items(index)) : nullptr;
}

void TdmTune::SetCatalogActiveIndex(int value)
{
    // Setting the same value does nothing. Otherwise the selection is cleared first, so an
    // out-of-range value or having no active site leaves index -1 and no catalog.
    if (value == FCatalogActiveIndex)
        return;
    FCatalogActiveIndex = -1;
    FActiveCatalog = nullptr;
    if (FActiveSite && value >= 0 && value < FActiveSite->CatalogCount()) {
        FCatalogActiveIndex = value;
        FActiveCatalog = FActiveSite->Catalog(value);
    }
}

void TdmTune::SetSongListActiveIndex(int value)
{
    if (value == FSongListActiveIndex)
        return;
    // Works like the catalog setter, but checks the range against the active catalog's song lists.
    FSongListActiveIndex = -1;
    FActiveSongListItem = nullptr;
    if (FActiveCatalog && value >= 0 && value < FActiveCatalog->SongListCount()) {
        FSongListActiveIndex = value;
        FActiveSongListItem = FActiveCatalog->SongList(value);
    }
}

bool TdmTune::SelectFirstSongList()
{
    // The active song is always cleared. The result is false, with no song list selected, when
    // there is no active catalog or it has no song lists.
    FActiveSongListItem = nullptr;
    FActiveSongItem = nullptr;
    if (FActiveCatalog && FActiveCatalog->SongListCount() > 0) {
        FActiveSongListItem = FActiveCatalog->SongList(0);
        FSongListActiveIndex = 0;
        return true;
    }
    return false;
}
