/*
 * Shows the active site's catalogs, each with its song lists, in one tree, and the favourite songs
 * under a single heading in a second tree that starts hidden. Both are virtual trees: RebuildTrees
 * sets their root counts and reinitialises them, and the trees then call the InitNode,
 * InitChildren and GetText handlers wired in the constructor, which fill and read one data record
 * per node. A click on a song-list node hands its catalog and list to the song window through
 * SelectSongList. The first instance made is published in fmMainCatalog until it is destroyed.
 */
#include "shell/MainCatalogWnd.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "shell/ShellText.h"
#include "VidedOzuro/uTune.h"
#include "shell/VidedOzuroWnd.h"
#include "platform/skin/SkinTheme.h"

TfmMainCatalog* fmMainCatalog = nullptr;

const TClassInfo& TfmMainCatalog::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TfmMainCatalog>("TfmMainCatalog");
    return info;
}

TfmMainCatalog::TfmMainCatalog(TComponent* owner) : TForm(owner)
{
    // Only the first instance publishes itself; a later one leaves fmMainCatalog alone.
    if (!fmMainCatalog)
        fmMainCatalog = this;
    SetName("fmMainCatalog");
    SetCaption("Main Catalog");
    resize(260, 467);
    setFont(SkinQFont("MS Sans Serif", -11));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    treeVireo = new TVirtualStringTree(this);
    treeVireo->SetName("treeVireo");
    treeMyFav = new TVirtualStringTree(this);
    treeMyFav->SetName("treeMyFav");
    layout->addWidget(treeVireo, 1);
    layout->addWidget(treeMyFav);
    // The catalog tree takes all the stretch; the favourites keep a fixed 260 pixels below it and
    // start hidden.
    treeMyFav->setFixedHeight(260);
    treeMyFav->hide();
    SetupTree(treeVireo);
    SetupTree(treeMyFav);

    treeVireo->OnInitNode = [this](TObject*, PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& states) {
        treeVireoInitNode(parent, node, states);
    };
    treeVireo->OnInitChildren = [this](TObject*, PVirtualNode node, unsigned& count) {
        treeVireoInitChildren(node, count);
    };
    treeVireo->OnGetText = [this](TObject*, PVirtualNode node, int, TVSTTextType, std::string& text) {
        treeVireoGetText(node, text);
    };
    treeVireo->OnClick = [this](TObject*) { treeVireoClick(); };
    treeMyFav->OnInitNode = [this](TObject*, PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& states) {
        treeMyFavInitNode(parent, node, states);
    };
    treeMyFav->OnInitChildren = [this](TObject*, PVirtualNode node, unsigned& count) {
        treeMyFavInitChildren(node, count);
    };
    treeMyFav->OnGetText = [this](TObject*, PVirtualNode node, int, TVSTTextType, std::string& text) {
        treeMyFavGetText(node, text);
    };
    // The node record sizes are set by FormCreate, which OnCreate runs.
    OnCreate = [this](TObject*) { FormCreate(); };
}

TfmMainCatalog::~TfmMainCatalog()
{
    BeforeDestruction();
    // Clears the global only when it points here, so destroying another instance keeps the
    // published one.
    if (fmMainCatalog == this)
        fmMainCatalog = nullptr;
}

void TfmMainCatalog::SetupTree(TVirtualStringTree* tree)
{
    tree->setFrameShape(QFrame::NoFrame);
    tree->SetDefaultNodeHeight(22);
    tree->setIndentation(8);
    tree->AddColumn("Title", 250);
    tree->SetAutoSizeIndex(0);
    tree->header()->setFixedHeight(25);
    tree->header()->setFont(SkinQFont("Verdana", -12));
    tree->header()->setSectionsMovable(true);
    tree->setAnimated(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    QPalette pal = tree->palette();
    pal.setColor(QPalette::Base, Qt::white);
    tree->setPalette(pal);
}

void TfmMainCatalog::FormCreate()
{
    // Each node of a tree carries one record of its type, which the handlers below read through
    // GetNodeData.
    treeVireo->SetNodeDataSize(sizeof(TCatalogNodeData));
    treeMyFav->SetNodeDataSize(sizeof(TFavoriteNodeData));
}

void TfmMainCatalog::RebuildTrees()
{
    BuildCatalogTree();
    BuildFavoritesTree();
}

void TfmMainCatalog::BuildCatalogTree()
{
    // Without a loaded engine file there is nothing to show: the tree stays
    // empty rather than keeping nodes of a site that is gone.
    TTuneSiteAttrib* site = dmTune ? dmTune->ActiveSite() : nullptr;
    treeVireo->SetRootNodeCount(site ? static_cast<unsigned>(site->CatalogCount()) : 0);
    treeVireo->ReinitNode(nullptr, true);
    treeVireo->Invalidate();
}

void TfmMainCatalog::BuildFavoritesTree()
{
    // A single root, the favourites heading, whose children are the favourite songs.
    treeMyFav->SetRootNodeCount(1);
    treeMyFav->ReinitNode(nullptr, true);
    treeMyFav->Invalidate();
}

void TfmMainCatalog::treeVireoInitNode(PVirtualNode parentNode, PVirtualNode node, TVirtualNodeInitStates& states)
{
    if (!dmTune || !dmTune->ActiveSite())
        return;
    auto* data = treeVireo->GetNodeData<TCatalogNodeData>(node);
    if (!data)
        return;
    // A node is a catalog when its parent is null or the tree's own root.
    const bool root = !parentNode || parentNode == treeVireo->RootNode();
    if (root) {
        // A root's index is the catalog index; a catalog without song lists gets no filled record
        // and no children.
        TTuneCatalogAttrib* catalog = dmTune->ActiveSite()->Catalog(static_cast<int>(node->Index));
        if (catalog && catalog->SongListCount() > 0) {
            *data = {catalog, nullptr};
            states |= ivsHasChildren;
        }
    } else if (auto* parentData = treeVireo->GetNodeData<TCatalogNodeData>(parentNode);
               parentData && parentData->Catalog) {
        *data = {parentData->Catalog, parentData->Catalog->SongList(static_cast<int>(node->Index))};
    }
    // Every node starts expanded, so all song lists show at once.
    states |= ivsExpanded;
}

void TfmMainCatalog::treeVireoInitChildren(PVirtualNode node, unsigned& childCount)
{
    auto* data = treeVireo->GetNodeData<TCatalogNodeData>(node);
    // Only catalog nodes, with a catalog and no song list, have children, one per song list: a
    // catalog with 3 lists gets nodes 0 to 2, mapped by index to SongList(0) to SongList(2).
    if (!data || data->SongList || !data->Catalog) {
        childCount = 0;
        return;
    }
    childCount = static_cast<unsigned>(data->Catalog->SongListCount());
}

void TfmMainCatalog::treeVireoGetText(PVirtualNode node, std::string& cellText)
{
    auto* data = treeVireo->GetNodeData<TCatalogNodeData>(node);
    if (!data)
        return;
    // Song-list nodes also carry their catalog, so the song list is checked first.
    if (data->SongList)
        cellText = data->SongList->Title;
    else if (data->Catalog)
        cellText = data->Catalog->Title;
}

void TfmMainCatalog::treeVireoClick()
{
    auto* data = treeVireo->GetNodeData<TCatalogNodeData>(treeVireo->FocusedNode());
    // Catalog nodes have no song list, so a click on them selects nothing.
    if (!data || !data->SongList || !fmVidedOzuro)
        return;
    fmVidedOzuro->SelectSongList(data->Catalog, data->SongList);
}

void TfmMainCatalog::treeMyFavInitNode(PVirtualNode parentNode, PVirtualNode node, TVirtualNodeInitStates& states)
{
    auto* data = treeMyFav->GetNodeData<TFavoriteNodeData>(node);
    if (!data)
        return;
    if (!parentNode || parentNode == treeMyFav->RootNode()) {
        // The heading holds no song; it is expanded and offers children.
        data->Item = nullptr;
        states |= ivsHasChildren | ivsExpanded;
    } else {
        TTuneFavorites* favorites = dmTune ? dmTune->Favorites() : nullptr;
        data->Item = favorites ? favorites->Items(static_cast<int>(node->Index)) : nullptr;
    }
}

void TfmMainCatalog::treeMyFavInitChildren(PVirtualNode node, unsigned& childCount)
{
    auto* data = treeMyFav->GetNodeData<TFavoriteNodeData>(node);
    // Only the heading, directly under the root, gets children, as many as the favourites hold at
    // this moment; child i is Items(i).
    const bool root = node && node->Parent == treeMyFav->RootNode();
    childCount = (root && data && !data->Item && dmTune) ? static_cast<unsigned>(dmTune->Favorites()->Count()) : 0;
}

void TfmMainCatalog::treeMyFavGetText(PVirtualNode node, std::string& cellText)
{
    auto* data = treeMyFav->GetNodeData<TFavoriteNodeData>(node);
    if (!data)
        return;
    // The heading shows fixed text; the other nodes show their song's title.
    if (node->Parent == treeMyFav->RootNode())
        cellText = "My Favorites";
    else if (data->Item)
        cellText = data->Item->SongTitle;
}
