// The song list window: its layout, toolbar, song tree, hidden test
// controls and the site lists. Playing and paging are in VidedOzuroPlay.cpp.
#include "shell/VidedOzuroWnd.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "EasySystem/UltraSysUtils.h"
#include "shell/LarkspurGlobal.h"
#include "shell/ShellImages.h"
#include "shell/ShellText.h"
#include "shell/UltraGlobalRes.h"
#include "VidedOzuro/uTune.h"
#include "platform/rtl/SysUtils.h"
#include "platform/skin/SkinControls.h"
#include "platform/skin/SkinTheme.h"

// The one pointer the header declares. The constructor takes it only while it is empty, and the
// destructor clears it only while it still names this window, so a second window neither replaces
// nor clears the first.
TfmVidedOzuro* fmVidedOzuro = nullptr;

// The function-local static is built on the first call and returned by reference on every later
// one.
const TClassInfo& TfmVidedOzuro::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TfmVidedOzuro>("TfmVidedOzuro");
    return info;
}

namespace {

// Null while fmLarkspurGlobal does not exist. Every skinned control built in this file is given
// whatever this returns at the moment it is made.
TSkinData* FullSkin()
{
    return fmLarkspurGlobal ? fmLarkspurGlobal->sdFullSkin : nullptr;
}

// An unskinned QWidget with an object name, so that it can be found by name like the designed
// controls.
QWidget* PlainPanel(QWidget* parent, const char* name)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    return panel;
}

}  // namespace

// Builds the layout top to bottom: the fixed-height toolbar, then the songs area, then the hidden
// test panel, the two timers and the create and destroy hooks. In the songs area the tree takes
// the spare width and the right-hand panel stays 320 px wide. The engine, handlers and play state
// are set up later, in FormCreate.
TfmVidedOzuro::TfmVidedOzuro(TComponent* owner) : TForm(owner)
{
    if (!fmVidedOzuro)
        fmVidedOzuro = this;
    SetName("fmVidedOzuro");
    SetCaption("Vided Ozuro");
    setFont(SkinQFont(Ansi("新宋体"), -12));
    // The image lists are filled first: BuildToolbar reads ilToolbar.Icon(0) to Icon(4), and
    // BuildSongTree hands ilSongTree to the tree.
    BuildToolbarImages(ilToolbar);
    BuildSongTreeImages(ilSongTree);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // BuildToolbar creates pnlToolbar, so it must run before the layout adds that panel.
    BuildToolbar();
    layout->addWidget(pnlToolbar);

    pnlSongs = PlainPanel(this, "pnlSongs");
    pnlSongs->setAutoFillBackground(true);
    // With autoFillBackground on, the white window colour fills any part of pnlSongs that the tree
    // and the right-hand panel leave uncovered.
    QPalette white = pnlSongs->palette();
    white.setColor(QPalette::Window, Qt::white);
    pnlSongs->setPalette(white);
    auto* songsLayout = new QHBoxLayout(pnlSongs);
    songsLayout->setContentsMargins(0, 0, 0, 0);
    songsLayout->setSpacing(0);
    pnlTreeSongs = new TSkinPanel(pnlSongs, FullSkin(), "panel");
    pnlTreeSongs->SetName("pnlTreeSongs");
    pnlTreeSongs->setFrameShape(QFrame::StyledPanel);
    auto* treeLayout = new QVBoxLayout(pnlTreeSongs);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    // BuildSongTree parents the tree to pnlTreeSongs, so that panel must exist before the call.
    BuildSongTree();
    treeLayout->addWidget(treeSongs);
    // Stretch factor 1 gives the tree all the width left after the fixed 320 px of pnlRightAD.
    songsLayout->addWidget(pnlTreeSongs, 1);
    pnlRightAD = PlainPanel(pnlSongs, "pnlRightAD");
    pnlRightAD->setFixedWidth(320);
    // pnlVis is in no layout. It keeps a fixed 320 x 240 rectangle at the top left of pnlRightAD,
    // which is exactly as wide.
    pnlVis = PlainPanel(pnlRightAD, "pnlVis");
    pnlVis->setGeometry(0, 0, 320, 240);
    songsLayout->addWidget(pnlRightAD);
    layout->addWidget(pnlSongs, 1);

    // pnlTest is parented to the form but never added to the layout, and it starts hidden.
    BuildTestControls();

    tmPlayInfo = new QTimer(this);
    // The 500 ms play-info timer is only created here. btnStopSongClick stops it.
    tmPlayInfo->setInterval(500);
    connect(tmPlayInfo, &QTimer::timeout, this, [this] { UpdatePlayInfo(); });
    tmAutoAdvance = new QTimer(this);
    // FPlaySerial is read when the timer fires, not when it is started. So a retried advance goes
    // to whichever play is current at that moment.
    tmAutoAdvance->setSingleShot(true);
    tmAutoAdvance->setTimerType(Qt::PreciseTimer);
    connect(tmAutoAdvance, &QTimer::timeout, this, [this] { AutoAdvance(FPlaySerial); });

    // FormCreate and FormDestroy run through the form's OnCreate and OnDestroy events, not
    // straight from the constructor and destructor.
    OnCreate = [this](TObject*) { FormCreate(); };
    OnDestroy = [this](TObject*) { FormDestroy(); };
}

TfmVidedOzuro::~TfmVidedOzuro()
{
    BeforeDestruction();
    // The tree asks for texts while it goes; its nodes point into the engine.
    treeSongs->OnGetText = nullptr;
    treeSongs->OnPaintText = nullptr;
    treeSongs->OnGetImageIndexEx = nullptr;
    treeSongs->OnInitNode = nullptr;
    // A module made elsewhere outlives this window: none of its handlers
    // may still lead here.
    if (dmTune) {
        dmTune->OnAfterPlay = nullptr;
        dmTune->TuneObj()->OnSongsGetOk = nullptr;
        dmTune->TuneObj()->OnSongsGetFailed = nullptr;
        dmTune->TuneObj()->OnSongPlayUrlGetFailed = nullptr;
        // The play core may be absent, so its three handlers are cleared only when it exists.
        if (dmTune->PlayCore()) {
            dmTune->PlayCore()->OnSongPlayComplete = nullptr;
            dmTune->PlayCore()->OnPlayFailed = nullptr;
            dmTune->PlayCore()->OnPlayStopped = nullptr;
        }
    }
    // This runs after every handler above has been cleared, so tearing the engine down cannot call
    // back into this window.
    FTune.reset();
    if (fmVidedOzuro == this)
        fmVidedOzuro = nullptr;
}

// Caption and hint go through U8. The hint serves as both tooltip and status tip. The
// member-function pointer is captured by value, so one lambda shape serves every action, and the
// checked state that triggered carries is not passed on.
QAction* TfmVidedOzuro::MakeAction(const char* name, const char* caption, const char* hint,
                                   void (TfmVidedOzuro::*handler)())
{
    auto* action = new QAction(U8(caption), this);
    action->setObjectName(name);
    action->setToolTip(U8(hint));
    action->setStatusTip(U8(hint));
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return action;
}

void TfmVidedOzuro::BuildToolbar()
{
    actRefreshSongs = MakeAction("actRefreshSongs", "刷新", "刷新", &TfmVidedOzuro::actRefreshSongsExecute);
    actGotoPrevSong = MakeAction("actGotoPrevSong", "上一首", "上一首", &TfmVidedOzuro::actGotoPrevSongExecute);
    actGotoNextSong = MakeAction("actGotoNextSong", "下一首", "下一首", &TfmVidedOzuro::actGotoNextSongExecute);
    actGotoPrevPage = MakeAction("actGotoPrevPage", "上一页", "上一页", &TfmVidedOzuro::actGotoPrevPageExecute);
    actGotoNextPage = MakeAction("actGotoNextPage", "下一页", "下一页", &TfmVidedOzuro::actGotoNextPageExecute);
    // actShowVis starts checkable, disabled and hidden. SetUpVisualization enables and shows it
    // only when a visualisation plug-in was found.
    actShowVis = MakeAction("actShowVis", "频谱", "显示频谱", &TfmVidedOzuro::actShowVisExecute);
    actShowVis->setCheckable(true);
    actShowVis->setEnabled(false);
    actShowVis->setVisible(false);
    // Positions 0 to 4 of ilToolbar. actShowVis gets no icon here, so its button relies on its
    // caption.
    actRefreshSongs->setIcon(ilToolbar.Icon(0));
    actGotoPrevPage->setIcon(ilToolbar.Icon(1));
    actGotoNextPage->setIcon(ilToolbar.Icon(2));
    actGotoPrevSong->setIcon(ilToolbar.Icon(3));
    actGotoNextSong->setIcon(ilToolbar.Icon(4));

    pnlToolbar = new TSkinPanel(this, FullSkin(), "panel");
    pnlToolbar->SetName("pnlToolbar");
    pnlToolbar->setFixedHeight(36);
    // Each row writes the new button back through a pointer to its member, so one loop sets all
    // six members. Bounds are x, y, width, height in toolbar pixels. The 25 px song buttons show
    // no caption. btnShowVis starts at x 896, but resizeEvent moves it to the right edge.
    struct {
        TSkinButton** button;
        const char* name;
        QRect bounds;
        bool caption;
        QAction* action;
    } const buttons[] = {
        {&btnRefreshSongs, "btnRefreshSongs", {12, 4, 61, 25}, true, actRefreshSongs},
        {&btnPrevSong, "btnPrevSong", {88, 4, 25, 25}, false, actGotoPrevSong},
        {&btnNextSong, "btnNextSong", {113, 4, 25, 25}, false, actGotoNextSong},
        {&btnPrevPage, "btnPrevPage", {160, 4, 57, 25}, true, actGotoPrevPage},
        {&btnNextPage, "btnNextPage", {260, 4, 57, 25}, true, actGotoNextPage},
        {&btnShowVis, "btnShowVis", {896, 4, 65, 25}, true, actShowVis},
    };
    for (const auto& b : buttons) {
        auto* button = new TSkinButton(pnlToolbar, FullSkin(), "toolbutton");
        button->SetName(b.name);
        button->setGeometry(b.bounds);
        button->setIconSize(QSize(16, 16));
        button->setCursor(Qt::PointingHandCursor);
        button->SetAction(b.action);
        button->SetShowCaption(b.caption);
        *b.button = button;
    }
    edPageIndex = new TSkinEdit(pnlToolbar, FullSkin(), "edit");
    edPageIndex->SetName("edPageIndex");
    // Fills the gap between btnPrevPage (160 + 57 = 217) and btnNextPage (x 260): it starts at 218
    // and ends at 218 + 41 = 259.
    edPageIndex->setGeometry(218, 7, 41, 18);
    edPageIndex->setAlignment(Qt::AlignCenter);
    edPageIndex->setFocusPolicy(Qt::ClickFocus);
    // The key is passed by reference, so edPageIndexKeyDown can change it for the edit.
    edPageIndex->OnKeyDown = [this](TObject*, int& key, Qt::KeyboardModifiers) { edPageIndexKeyDown(key); };
}

void TfmVidedOzuro::BuildSongTree()
{
    treeSongs = new TVirtualStringTree(pnlTreeSongs);
    treeSongs->SetName("treeSongs");
    treeSongs->setFrameShape(QFrame::NoFrame);
    treeSongs->setFocusPolicy(Qt::ClickFocus);
    treeSongs->SetImages(&ilSongTree);
    // Column numbers matter: 0 is the 50 px icon column that treeSongsGetImageIndexEx fills, and 1
    // to 4 match the switch in treeSongsGetText (title, url, artist, artist url).
    treeSongs->AddColumn("", 50, true, "Item Icon");
    treeSongs->AddColumn("Title", 221);
    treeSongs->AddColumn("url", 501, false);
    treeSongs->AddColumn("Artist", 100, false);
    treeSongs->AddColumn("Artist Url", 200, false);
    // Column 1, the title, is the one sized to the remaining width.
    treeSongs->SetAutoSizeIndex(1);
    treeSongs->header()->setFixedHeight(22);
    treeSongs->header()->setSectionsMovable(true);
    treeSongs->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeSongs->setMouseTracking(true);  // hot track
    // Selection is never drawn: the bold row and the icon show what plays.
    QPalette pal = treeSongs->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Highlight, Qt::white);
    pal.setColor(QPalette::HighlightedText, pal.color(QPalette::Text));
    treeSongs->setPalette(pal);

    // Each adapter drops the event arguments its handler does not use and forwards the rest. The
    // destructor clears four of these five.
    treeSongs->OnInitNode = [this](TObject*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
        treeSongsInitNode(node);
    };
    treeSongs->OnGetText = [this](TObject*, PVirtualNode node, int column, TVSTTextType, std::string& text) {
        treeSongsGetText(node, column, text);
    };
    treeSongs->OnGetImageIndexEx = [this](TObject*, PVirtualNode node, TVTImageKind, int column, bool&, int& index,
                                          const TImageList*& images) {
        treeSongsGetImageIndexEx(node, column, index, images);
    };
    treeSongs->OnPaintText = [this](TObject*, QFont& font, QColor&, PVirtualNode node, int, TVSTTextType) {
        treeSongsPaintText(font, node);
    };
    treeSongs->OnDblClick = [this](TObject*) { treeSongsDblClick(); };
}

void TfmVidedOzuro::BuildTestControls()
{
    pnlTest = PlainPanel(this, "pnlTest");
    pnlTest->hide();
    auto* grid = new QVBoxLayout(pnlTest);
    // Both helpers add to the one vertical layout, so the test controls stack in the order they
    // are made.
    auto label = [&](const char* text) { grid->addWidget(new QLabel(QString::fromLatin1(text), pnlTest)); };
    auto button = [&](const char* name, const char* caption, void (TfmVidedOzuro::*handler)()) {
        auto* b = new QPushButton(QString::fromLatin1(caption), pnlTest);
        b->setObjectName(name);
        // A null handler leaves the button unconnected, so Play Song gets its own connection
        // below. Its -1 means the focused row, else the first.
        if (handler)
            connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        grid->addWidget(b);
        return b;
    };
    label("Site:");
    cbSongSites = new QComboBox(pnlTest);
    cbSongSites->setObjectName("cbSongSites");
    grid->addWidget(cbSongSites);
    label("Catalogs:");
    lbCatalogList = new QListWidget(pnlTest);
    lbCatalogList->setObjectName("lbCatalogList");
    connect(lbCatalogList, &QListWidget::itemClicked, this, [this] { lbCatalogListClick(); });
    grid->addWidget(lbCatalogList);
    label("Song List:");
    lbSongLists = new QListWidget(pnlTest);
    lbSongLists->setObjectName("lbSongLists");
    connect(lbSongLists, &QListWidget::itemClicked, this, [this] { lbSongListsClick(); });
    grid->addWidget(lbSongLists);
    btnGetSongLists = button("btnGetSongLists", "Get Song List", &TfmVidedOzuro::btnGetSongListsClick);
    btnGetSongs = button("btnGetSongs", "Get Songs", &TfmVidedOzuro::btnGetSongsClick);
    btnPlaySong = button("btnPlaySong", "Play Song", nullptr);
    connect(btnPlaySong, &QPushButton::clicked, this, [this] { PlaySongAt(-1); });
    btnStopSong = button("btnStopSong", "Stop", &TfmVidedOzuro::btnStopSongClick);
    btnGotoNextPage = button("btnGotoNextPage", "NextPage", &TfmVidedOzuro::btnGotoNextPageClick);
    // Calls PlayNextSong directly rather than through actGotoNextSong.
    btnNextSongTest = button("btnNextSongTest", "Next Song", &TfmVidedOzuro::PlayNextSong);
    label("Songs:");
    edSongFileUrl = new QLineEdit(pnlTest);
    edSongFileUrl->setObjectName("edSongFileUrl");
    grid->addWidget(edSongFileUrl);
    label("Status:");
    edPlayStatus = new QLineEdit(pnlTest);
    edPlayStatus->setObjectName("edPlayStatus");
    grid->addWidget(edPlayStatus);
}

// Order matters: the message window and its procedure first, then the engine and its handlers,
// then the play state, then the tree's node size. SetUpVisualization comes last, because it needs
// actShowVis, pnlVis and the engine.
void TfmVidedOzuro::FormCreate()
{
    FPlayStatus.clear();
    // WindowProc treats an id of 0 as no registered message.
    FGotoNextSongMsg = RegisterWindowMessage("GotoNextSong");
    FWindow = std::make_unique<TMessageWindow>();
    // The previous procedure is kept so that messages this window does not handle still reach it,
    // and so FormDestroy can put it back.
    FSavedWindowProc = FWindow->SetWindowProc([this](TMessage& message) { WindowProc(message); });

    // Only when no engine exists does this window make one and keep it in FTune. The lines below
    // use dmTune without a check.
    if (!dmTune) {
        FTune = std::make_unique<TdmTune>(nullptr);
        FTune->SetName("dmTune");
        FTune->SetEngineFileName(UserDataPath() + "Engines/songtaste.xml");
        FTune->SetSettingsFileName(UserDataPath() + SettingsFileName());
    }
    // The audio engine starts with the window, not with the first song.
    dmTune->PlayCore()->CreatePlayer();
    dmTune->OnAfterPlay = [this](TObject*) { TuneAfterPlay(); };
    dmTune->TuneObj()->OnSongsGetOk = [this](TObject*) { TuneSongsGetOk(); };
    dmTune->TuneObj()->OnSongsGetFailed = [this](TObject*) { TuneSongsGetFailed(); };
    dmTune->TuneObj()->OnSongPlayUrlGetFailed = [this](TObject*) { TuneSongPlayUrlGetFailed(); };

    // -1 means no row is current, so treeSongsPaintText bolds nothing.
    FCurrentIndex = -1;
    FAutoPlayPending = true;
    FVisShown = false;
    actShowVis->setChecked(false);
    // CurrentSong() dereferences this pointer, so it must not be called before FormCreate has run.
    FCurrentSong = std::make_unique<TTuneSongItem>();
    OnPlayStatusChange = nullptr;

    // Set before any root nodes are created, since treeSongsInitNode reads each node's
    // TSongNodeData through GetNodeData.
    treeSongs->SetNodeDataSize(sizeof(TSongNodeData));
    // Both panels stay hidden until SetVisShown(true) shows them. pnlVis fills with black wherever
    // nothing else is drawn.
    pnlRightAD->hide();
    pnlVis->setAutoFillBackground(true);
    QPalette black = pnlVis->palette();
    black.setColor(QPalette::Window, Qt::black);
    pnlVis->setPalette(black);
    pnlVis->hide();
    // Stays empty until FillSongTree writes the page number.
    edPageIndex->SetText("");
    SetUpVisualization();
    TUltraSysUtils::TrimWorkingSet();
}

// Playing stops first. Then the saved procedure goes back before the message window is destroyed,
// so no later message reaches WindowProc.
void TfmVidedOzuro::FormDestroy()
{
    btnStopSongClick();
    if (FWindow) {
        FWindow->SetWindowProc(FSavedWindowProc);
        SendMessage(FWindow->Handle(), WM_NULL);
        FWindow.reset();
    }
}

void TfmVidedOzuro::WindowProc(TMessage& message)
{
    // The id is checked against 0 as well: WM_NULL is 0, and FormDestroy sends WM_NULL, so with no
    // registered id that message would otherwise start an advance. WParam carries the play serial,
    // where 0 means any.
    if (message.Msg == FGotoNextSongMsg && FGotoNextSongMsg != 0) {
        AutoAdvance(message.WParam);
        return;
    }
    if (FSavedWindowProc)
        FSavedWindowProc(message);
    else
        TMessageWindow::DefaultHandler(message);
}

void TfmVidedOzuro::resizeEvent(QResizeEvent* event)
{
    TForm::resizeEvent(event);
    // Anchored to the top right of the toolbar.
    btnShowVis->move(std::max(0, pnlToolbar->width() - btnShowVis->width() - 8), 4);
}

// --- sites and lists -------------------------------------------------------------

void TfmVidedOzuro::LoadSites()
{
    // If the engine file does not load, the combo and both lists keep whatever they held.
    if (!dmTune->LoadEngineFile())
        return;
    cbSongSites->clear();
    for (int i = 0; i < dmTune->SiteCount(); ++i)
        cbSongSites->addItem(AnsiToQString(dmTune->GetSite(i)->Title));
    if (cbSongSites->count() > 0)
        cbSongSites->setCurrentIndex(0);
    lbCatalogList->clear();
    // Catalogs come from the engine's active site. With no active site the list stays empty.
    if (TTuneSiteAttrib* site = dmTune->ActiveSite()) {
        for (int i = 0; i < site->CatalogCount(); ++i)
            lbCatalogList->addItem(AnsiToQString(site->Catalog(i)->Title));
    }
    if (lbCatalogList->count() > 0)
        lbCatalogList->setCurrentRow(0);
}

// Order matters: the song lists are reloaded, selecting the first, before page 1 of that list is
// fetched.
void TfmVidedOzuro::lbCatalogListClick()
{
    dmTune->SetCatalogActiveIndex(lbCatalogList->currentRow());
    ClearSongTree();
    btnGetSongListsClick();
    btnGetSongsClick();
}

// Keeps the active catalog and only switches the song list before fetching page 1.
void TfmVidedOzuro::lbSongListsClick()
{
    dmTune->SetSongListActiveIndex(lbSongLists->currentRow());
    ClearSongTree();
    btnGetSongsClick();
}

void TfmVidedOzuro::btnGetSongListsClick()
{
    // Cleared first, so the list is empty whenever there is no active catalog or no first song
    // list can be selected.
    lbSongLists->clear();
    if (!dmTune->ActiveCatalog() || !dmTune->SelectFirstSongList())
        return;
    TTuneCatalogAttrib* catalog = dmTune->ActiveCatalog();
    for (int i = 0; i < catalog->SongListCount(); ++i)
        lbSongLists->addItem(AnsiToQString(catalog->SongList(i)->Title));
    if (lbSongLists->count() > 0)
        lbSongLists->setCurrentRow(0);
}

void TfmVidedOzuro::btnGetSongsClick()
{
    // Pages are numbered from 1.
    dmTune->SetCurrentPageIndex(1);
    FetchCurrentPage();
}

void TfmVidedOzuro::btnStopSongClick()
{
    // Does nothing without an engine; FormDestroy calls it in every case.
    if (!dmTune)
        return;
    dmTune->StopSong();
    tmPlayInfo->stop();
    SetPlayStatus("");
    UpdatePlayInfo();
}

// Moves one page on, for example from 3 to 4. The row index is reset and the song stopped before
// the fetch, so nothing from the old page stays bold or playing.
void TfmVidedOzuro::btnGotoNextPageClick()
{
    ClearSongTree();
    FCurrentIndex = -1;
    dmTune->StopSong();
    dmTune->SetCurrentPageIndex(dmTune->CurrentPageIndex() + 1);
    FetchCurrentPage();
}

void TfmVidedOzuro::SelectSongList(TTuneCatalogAttrib* catalog, TTuneSongListAttrib* songList)
{
    // Does nothing unless a site is active and both arguments are non-null. The catalog is set
    // before the song list inside it, and the page returns to 1.
    if (!dmTune->ActiveSite() || !catalog || !songList)
        return;
    dmTune->SetActiveCatalog(catalog);
    dmTune->SetActiveSongListItem(songList);
    dmTune->SetCurrentPageIndex(1);
    FetchCurrentPage();
}

// --- the song tree -----------------------------------------------------------------

void TfmVidedOzuro::FillSongTree()
{
    treeSongs->BeginUpdate();
    // ReinitNode(nullptr, true) runs treeSongsInitNode again on every node, so rows kept from the
    // previous count pick up the new page's songs.
    treeSongs->SetRootNodeCount(static_cast<unsigned>(dmTune->SongCount()));
    treeSongs->ReinitNode(nullptr, true);
    treeSongs->EndUpdate();
    edPageIndex->SetText(std::to_string(dmTune->CurrentPageIndex()));
}

void TfmVidedOzuro::ClearSongTree()
{
    treeSongs->BeginUpdate();
    // Dropping every node leaves no node holding a song pointer from the old page.
    treeSongs->SetRootNodeCount(0);
    treeSongs->EndUpdate();
}

void TfmVidedOzuro::RefreshSongTree()
{
    treeSongs->BeginUpdate();
    // The row count is kept and each node's song is rebound. Invalidate then repaints the icons
    // and the bold row.
    treeSongs->ReinitNode(nullptr, true);
    treeSongs->EndUpdate();
    treeSongs->Invalidate();
}

void TfmVidedOzuro::treeSongsInitNode(PVirtualNode node)
{
    auto* data = treeSongs->GetNodeData<TSongNodeData>(node);
    if (!data)
        return;
    // A node never keeps a song of a page that is gone.
    data->Song = nullptr;
    if (dmTune->ActiveCatalog() && dmTune->ActiveSongListItem())
        data->Song = dmTune->GetSong(static_cast<int>(node->Index));
}

void TfmVidedOzuro::treeSongsGetText(PVirtualNode node, int column, std::string& cellText)
{
    auto* data = treeSongs->GetNodeData<TSongNodeData>(node);
    if (!data || !data->Song) {
        cellText.clear();
        return;
    }
    // Column 0 shows only an icon, so it gets empty text.
    switch (column) {
    case 1:
        cellText = data->Song->SongTitle;
        break;
    case 2:
        cellText = data->Song->SongUrl;
        break;
    case 3:
        cellText = data->Song->ArtistTitle;
        break;
    case 4:
        cellText = data->Song->ArtistUrl;
        break;
    default:
        cellText.clear();
    }
}

// Rows without a song leave images and imageIndex untouched. Otherwise column 0 gets image 1 when
// the engine reports the song as playing, else 0, and every other column gets -1.
void TfmVidedOzuro::treeSongsGetImageIndexEx(PVirtualNode node, int column, int& imageIndex, const TImageList*& images)
{
    auto* data = treeSongs->GetNodeData<TSongNodeData>(node);
    if (!data || !data->Song)
        return;
    images = &ilSongTree;
    imageIndex = -1;
    if (column == 0)
        imageIndex = dmTune->IsPlayingSong(data->Song) ? 1 : 0;
}

void TfmVidedOzuro::treeSongsPaintText(QFont& font, PVirtualNode node)
{
    // Bold is cleared on every call, so only a row that passes both checks below is drawn bold.
    font.setBold(false);
    if (FCurrentIndex < 0 || !node || static_cast<int>(node->Index) != FCurrentIndex)
        return;
    auto* data = treeSongs->GetNodeData<TSongNodeData>(node);
    const TTuneSongItem* playing = dmTune->PlayingSongItem();
    // Both checks must hold: the row index must equal FCurrentIndex, and the row's URL must match
    // the playing item's under SameText. A row at that index holding another song, for example
    // after a page change, stays plain.
    if (data && data->Song && playing && SameText(data->Song->SongUrl, playing->SongUrl))
        font.setBold(true);
}

void TfmVidedOzuro::treeSongsDblClick()
{
    PVirtualNode node = treeSongs->FocusedNode();
    // With no focused node, -1 passes the choice to PlaySongAt: the focused row, else the first.
    PlaySongAt(node ? static_cast<int>(node->Index) : -1);
}
