// The engine file and the selection kept by the data module.
#include "tests/VidedOzuro/TuneTestSupport.h"

#include <cstdio>

using namespace tune_test;

namespace {

// One engine file and what loading it must leave selected: sites counts TuneSite elements,
// catalogs is the first site's catalog count, and activeCatalog says whether a catalog is selected
// afterwards.
struct TEngineCase {
    const char* name;
    const char* xml;      // nullptr: no file
    bool result;          // LoadEngineFile
    int sites, catalogs;  // of the first site
    bool activeCatalog;
};

// Only an absent file makes the load return false, and a file with no TuneSite still loads with
// zero sites. Catalogs count only inside a TuneCatalog container, so TwoSitesTwoCatalogs gives 2
// from c1 and c2 while CatalogsWithoutContainer gives 0.
const TEngineCase kEngineCases[] = {
    {"NoFile", nullptr, false, 0, 0, false},
    {"SiteWithoutCatalogs", "<E><TuneSite Title=\"a\"/></E>", true, 1, 0, false},
    // Catalog elements straight under the site, with no container, are not
    // catalogs.
    {"CatalogsWithoutContainer",
     "<E><TuneSite Title=\"a\"><TuneCatalog Title=\"c1\" Url=\"u\"/><TuneCatalog Title=\"c2\"/></TuneSite></E>", true,
     1, 0, false},
    {"TwoSitesTwoCatalogs",
     "<E><TuneSite Title=\"a\"><TuneCatalog><TuneCatalog Title=\"c1\"/><TuneCatalog Title=\"c2\"/></TuneCatalog>"
     "</TuneSite><TuneSite Title=\"b\"/></E>",
     true, 2, 2, true},
    {"NoSite", "<E><Other Title=\"x\"/></E>", true, 0, 0, false},
};

class EngineFileTest : public ::testing::TestWithParam<TEngineCase> {};

TEST_P(EngineFileTest, SelectsFirstSiteAndCatalog)
{
    const TEngineCase& c = GetParam();
    TEventLog log;
    auto dm = MakeModule(log);
    // The path stays on a file that is never written unless the case has XML. That XML is written
    // under the case name, so no two cases share a file.
    std::string path = tune_site::TempDir() + "/missing.xml";
    if (c.xml)
        path = WriteTemp(std::string(c.name) + ".xml", c.xml);
    dm->SetEngineFileName(path);
    EXPECT_EQ(dm->LoadEngineFile(), c.result);
    EXPECT_EQ(dm->SiteCount(), c.sites);
    // A site is selected exactly when at least one site was loaded.
    EXPECT_EQ(dm->ActiveSite() != nullptr, c.sites > 0);
    if (dm->ActiveSite()) {
        EXPECT_EQ(dm->ActiveSite()->CatalogCount(), c.catalogs);
    }
    EXPECT_EQ(dm->ActiveCatalog() != nullptr, c.activeCatalog);
    // The catalog index is 0 when the first catalog is selected and -1 otherwise. Loading selects
    // no song list in any case.
    EXPECT_EQ(dm->CatalogActiveIndex(), c.activeCatalog ? 0 : -1);
    EXPECT_EQ(dm->ActiveSongListItem(), nullptr);
    EXPECT_EQ(dm->SongListActiveIndex(), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineFileTest, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No engine file name is set, so the module loads its default file. The expected titles go through
// Gbk, and the first song list must point at the demo site's /list/hot.
TEST(TuneSiteModel, DemoEngineFileInCodePage)
{
    ASSERT_TRUE(DemoSite::Get().Up);
    TEventLog log;
    auto dm = MakeModule(log);
    ASSERT_TRUE(dm->LoadEngineFile());
    EXPECT_EQ(dm->ActiveSite()->Title, Gbk("Sonavi 示例音乐站"));
    EXPECT_EQ(dm->ActiveCatalog()->Title, Gbk("热门推荐"));
    // A song list is chosen only by SelectFirstSongList, which then reports index 0.
    ASSERT_TRUE(dm->SelectFirstSongList());
    EXPECT_EQ(dm->ActiveSongListItem()->Url, DemoSite::Get().Url("/list/hot"));
    EXPECT_EQ(dm->SongListActiveIndex(), 0);
}

TEST(TuneSiteModel, FileGoneKeepsListLoadedBefore)
{
    TEventLog log;
    auto dm = MakeModule(log);
    const std::string path = WriteTemp("gone.xml", "<E><TuneSite Title=\"a\"><TuneCatalog><TuneCatalog Title=\"c\"/>"
                                                   "</TuneCatalog></TuneSite></E>");
    dm->SetEngineFileName(path);
    ASSERT_TRUE(dm->LoadEngineFile());
    std::remove(path.c_str());
    // Unlike NoFile, a reload after the file is gone returns true and keeps the catalogs read
    // before.
    EXPECT_TRUE(dm->LoadEngineFile());
    EXPECT_EQ(dm->ActiveCatalog()->Title, "c");
}

TEST(TuneSiteModel, BrokenFileRaises)
{
    TEventLog log;
    auto dm = MakeModule(log);
    // The site element is never closed, and the load throws rather than returning false.
    dm->SetEngineFileName(WriteTemp("broken.xml", "<E><TuneSite Title=\"a\">"));
    EXPECT_ANY_THROW(dm->LoadEngineFile());
}

TEST(TuneSiteModel, IndexSetters)
{
    TEventLog log;
    auto dm = MakeModule(log);
    dm->SetEngineFileName(WriteTemp("idx.xml", "<E><TuneSite><TuneCatalog>"
                                               "<TuneCatalog Title=\"c0\"><TuneSongList><TuneSongList Title=\"l0\"/>"
                                               "<TuneSongList Title=\"l1\"/></TuneSongList></TuneCatalog>"
                                               "<TuneCatalog Title=\"c1\"/>"
                                               "</TuneCatalog></TuneSite></E>"));
    ASSERT_TRUE(dm->LoadEngineFile());
    // Catalog c0 holds song lists l0 and l1; c1 holds none.
    TTuneCatalogAttrib* c1 = dm->ActiveSite()->Catalog(1);

    // The current index again keeps a catalog written directly.
    dm->SetActiveCatalog(c1);
    dm->SetCatalogActiveIndex(0);
    EXPECT_EQ(dm->ActiveCatalog(), c1);

    // An index equal to the count, 2 here, is not clamped: the index falls to -1 and no catalog
    // stays selected.
    dm->SetCatalogActiveIndex(2);  // == count
    EXPECT_EQ(dm->CatalogActiveIndex(), -1);
    EXPECT_EQ(dm->ActiveCatalog(), nullptr);

    dm->SetCatalogActiveIndex(0);
    dm->SetSongListActiveIndex(1);
    EXPECT_EQ(dm->ActiveSongListItem()->Title, "l1");
    // A negative index such as -5 reads back as -1 and clears the song list.
    dm->SetSongListActiveIndex(-5);
    EXPECT_EQ(dm->SongListActiveIndex(), -1);
    EXPECT_EQ(dm->ActiveSongListItem(), nullptr);

    // With c1 selected there is no song list to pick, so SelectFirstSongList fails and nothing is
    // selected.
    dm->SetCatalogActiveIndex(1);  // no song lists
    EXPECT_FALSE(dm->SelectFirstSongList());
    EXPECT_EQ(dm->ActiveSongListItem(), nullptr);
}

TEST(TuneSiteModel, FavoritesStartEmpty)
{
    TEventLog log;
    auto dm = MakeModule(log);
    // Before any load the favorites are empty, and the out-of-range indexes 0 and -1 give null.
    EXPECT_EQ(dm->Favorites()->Count(), 0);
    EXPECT_EQ(dm->Favorites()->Items(0), nullptr);
    EXPECT_EQ(dm->Favorites()->Items(-1), nullptr);
}

TEST(TuneSiteModel, ScriptHostComesAndGoesWithTheModule)
{
    TEventLog log;
    auto dm = MakeModule(log);
    // The script host exists as soon as the module does, and it names the module as its owner.
    ASSERT_NE(dm->sptTune, nullptr);
    EXPECT_EQ(dm->sptTune->Owner(), dm.get());
    ASSERT_NE(dm->sptTune->State(), nullptr);
    EXPECT_FALSE(dm->sptTune->OnError);  // its output goes nowhere
    std::string error;
    // RunString returns true on success. On failure its message lands in error, which the
    // assertion prints.
    EXPECT_TRUE(dm->sptTune->RunString("ready = Trunc(2.5) == 2", "check", &error)) << error;
}

}  // namespace
