#pragma once
// The site description records that the engine file is loaded into, the
// record of one scraped song, and the favourites collection. Texts are byte
// strings in the process code page (GBK).

#include "nglib/NGXMLData.h"
#include "platform/rtl/Component.h"

#include <memory>
#include <string>
#include <vector>

class TTuneSongListAttrib : public TNGXMLData {
    SONAVI_CLASS(TTuneSongListAttrib, TNGXMLData)
public:
    std::string Title;
    std::string Url;  // address of the first page
};

class TTuneCatalogAttrib : public TNGXMLData {
    SONAVI_CLASS(TTuneCatalogAttrib, TNGXMLData)
public:
    std::string Title;
    std::string Url;
    // Made by the loader when the container element is met; owned by the
    // record (none for a catalog without one).
    TNGXMLDataList* TuneSongList = nullptr;

    int SongListCount() const { return TuneSongList ? TuneSongList->Count() : 0; }
    // None outside 0..SongListCount()-1.
    TTuneSongListAttrib* SongList(int index) const;
};

class TTuneSiteAttrib : public TNGXMLData {
    SONAVI_CLASS(TTuneSiteAttrib, TNGXMLData)
public:
    std::string SiteName;
    std::string Title;
    std::string Url;
    TNGXMLDataList* TuneCatalog = nullptr;

    int CatalogCount() const { return TuneCatalog ? TuneCatalog->Count() : 0; }
    TTuneCatalogAttrib* Catalog(int index) const;
};

class TTuneMyFavoriteItemAttrib : public TNGXMLData {
    SONAVI_CLASS(TTuneMyFavoriteItemAttrib, TNGXMLData)
public:
    std::string SongTitle;
    std::string ArtistTitle;
    std::string SongUrl;
    std::string ArtistUrl;
    std::string SongFileUrl;
};

// One song of a song list page; SongFileUrl stays empty until its play page
// has been resolved.
class TTuneSongItem {
public:
    std::string SongTitle;
    std::string ArtistTitle;
    std::string SongUrl;
    std::string ArtistUrl;
    std::string SongFileUrl;
};

// Filled by nothing in the program; the catalog window shows what it holds.
class TTuneFavorites : public TComponent {
    SONAVI_CLASS(TTuneFavorites, TComponent)
public:
    explicit TTuneFavorites(TComponent* owner = nullptr);
    ~TTuneFavorites() override;

    int Count() const { return static_cast<int>(FItems.size()); }
    // None outside 0..Count()-1.
    TTuneMyFavoriteItemAttrib* Items(int index) const;
    // Takes ownership.
    void Add(std::unique_ptr<TTuneMyFavoriteItemAttrib> item);

private:
    std::vector<std::unique_ptr<TTuneMyFavoriteItemAttrib>> FItems;
};

// Registers the four loadable classes with the data class registry (once;
// also done when the module's objects initialise).
void RegisterTuneDataClasses();
