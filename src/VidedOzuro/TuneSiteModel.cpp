/*
 * Describes the site model classes to the data class registry, so the XML loader can create and
 * fill them by name, and implements lookups into their lists. Each class's info is built once, on
 * the first call. RegisterTuneDataClasses registers the site, catalog, song list and favourite
 * item classes only once. A namespace-scope initialiser calls it when the program starts, and
 * TdmTune's constructor calling it again does nothing more.
 */
#include "VidedOzuro/TuneSiteModel.h"

const TClassInfo& TTuneSongListAttrib::StaticClassInfo()
{
    // The property names are the ones the loader matches against the engine file's data. A song
    // list record has Title and Url.
    static const TClassInfo info =
        TClassInfo::Define<TTuneSongListAttrib>("TTuneSongListAttrib", {Property("Title", &TTuneSongListAttrib::Title),
                                                                        Property("Url", &TTuneSongListAttrib::Url)});
    return info;
}

const TClassInfo& TTuneCatalogAttrib::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TTuneCatalogAttrib>(
        "TTuneCatalogAttrib", {Property("Title", &TTuneCatalogAttrib::Title), Property("Url", &TTuneCatalogAttrib::Url),
                               Property("TuneSongList", &TTuneCatalogAttrib::TuneSongList)});
    return info;
}

const TClassInfo& TTuneSiteAttrib::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TTuneSiteAttrib>(
        "TTuneSiteAttrib",
        {Property("SiteName", &TTuneSiteAttrib::SiteName), Property("Title", &TTuneSiteAttrib::Title),
         Property("Url", &TTuneSiteAttrib::Url), Property("TuneCatalog", &TTuneSiteAttrib::TuneCatalog)});
    return info;
}

const TClassInfo& TTuneMyFavoriteItemAttrib::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TTuneMyFavoriteItemAttrib>(
        "TTuneMyFavoriteItemAttrib", {Property("SongTitle", &TTuneMyFavoriteItemAttrib::SongTitle),
                                      Property("ArtistTitle", &TTuneMyFavoriteItemAttrib::ArtistTitle),
                                      Property("SongUrl", &TTuneMyFavoriteItemAttrib::SongUrl),
                                      Property("ArtistUrl", &TTuneMyFavoriteItemAttrib::ArtistUrl),
                                      Property("SongFileUrl", &TTuneMyFavoriteItemAttrib::SongFileUrl)});
    return info;
}

const TClassInfo& TTuneFavorites::StaticClassInfo()
{
    // TTuneFavorites has no properties and is not among the registered classes.
    static const TClassInfo info = TClassInfo::Define<TTuneFavorites>("TTuneFavorites");
    return info;
}

TTuneSongListAttrib* TTuneCatalogAttrib::SongList(int index) const
{
    // Returns none when there is no list, or when the item found is not a song list record.
    return TuneSongList ? dynamic_cast<TTuneSongListAttrib*>(TuneSongList->Items(index)) : nullptr;
}

TTuneCatalogAttrib* TTuneSiteAttrib::Catalog(int index) const
{
    return TuneCatalog ? dynamic_cast<TTuneCatalogAttrib*>(TuneCatalog->Items(index)) : nullptr;
}

TTuneFavorites::TTuneFavorites(TComponent* owner) : TComponent(owner) {}

TTuneFavorites::~TTuneFavorites() = default;

TTuneMyFavoriteItemAttrib* TTuneFavorites::Items(int index) const
{
    // Any index outside 0..Count()-1, negative ones included, returns nullptr instead of indexing
    // the vector.
    if (index < 0 || index >= Count())
        return nullptr;
    return FItems[static_cast<size_t>(index)].get();
}

void TTuneFavorites::Add(std::unique_ptr<TTuneMyFavoriteItemAttrib> item)
{
    // A null item is ignored and not stored.
    if (item)
        FItems.push_back(std::move(item));
}

void RegisterTuneDataClasses()
{
    // The function-local static's initialiser runs the registrations on the first call only. C++
    // makes this initialisation happen once even with concurrent callers.
    static const bool registered = [] {
        RegisterDataClass(TTuneSiteAttrib::StaticClassInfo());
        RegisterDataClass(TTuneCatalogAttrib::StaticClassInfo());
        RegisterDataClass(TTuneSongListAttrib::StaticClassInfo());
        RegisterDataClass(TTuneMyFavoriteItemAttrib::StaticClassInfo());
        return true;
    }();
    (void)registered;
}

namespace {
// The loader finds the classes by name as soon as the module is in the
// program, before any data module exists.
const bool kRegisteredAtStart = (RegisterTuneDataClasses(), true);
}  // namespace
