#pragma once
// TfmMainCatalog: the catalogs of the active site with their song lists
// (treeVireo), and the favourites under "My Favorites" (treeMyFav, laid out
// hidden). A click on a song list hands it to the song list window. The
// trees only point at records the tune engine owns; they are built once,
// after the engine file is loaded. Main thread only.

#include "platform/tree/VirtualTree.h"
#include "platform/vcl/Forms.h"

class TTuneCatalogAttrib;
class TTuneSongListAttrib;
class TTuneMyFavoriteItemAttrib;

class TfmMainCatalog : public TForm {
    SONAVI_CLASS(TfmMainCatalog, TForm)

public:
    explicit TfmMainCatalog(TComponent* owner);
    ~TfmMainCatalog() override;

    // Node records.
    struct TCatalogNodeData {
        TTuneCatalogAttrib* Catalog;
        TTuneSongListAttrib* SongList;  // none on catalog nodes
    };
    struct TFavoriteNodeData {
        TTuneMyFavoriteItemAttrib* Item;  // none on the root
    };

    TVirtualStringTree* treeVireo;
    TVirtualStringTree* treeMyFav;

    void RebuildTrees();
    void BuildCatalogTree();
    void BuildFavoritesTree();

private:
    void FormCreate();
    static void SetupTree(TVirtualStringTree* tree);
    void treeVireoInitNode(PVirtualNode parentNode, PVirtualNode node, TVirtualNodeInitStates& states);
    void treeVireoInitChildren(PVirtualNode node, unsigned& childCount);
    void treeVireoGetText(PVirtualNode node, std::string& cellText);
    void treeVireoClick();
    void treeMyFavInitNode(PVirtualNode parentNode, PVirtualNode node, TVirtualNodeInitStates& states);
    void treeMyFavInitChildren(PVirtualNode node, unsigned& childCount);
    void treeMyFavGetText(PVirtualNode node, std::string& cellText);
};

// The one catalog window, from its creation until it goes.
extern TfmMainCatalog* fmMainCatalog;
