// Loading a large engine-style file through the XML loader, against a bare
// libxml2 parse and walk of the same bytes in the same run.
//
// With --first-load=loader|bare FILE (FILE written first by --write=FILE)
// it times one load from disk in a fresh process, as the program's start
// does, and prints the milliseconds of CPU time it took (user and system,
// so the page faults of fresh memory count; a busy machine's waits do
// not); bench/run.sh alternates the two sides.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <time.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "nglib/NGXMLData.h"
#include "platform/rtl/CodePage.h"

namespace {

// Data classes the loader builds from the file's elements, chosen through the class map in
// SetUpLoader. Their registered properties name the attributes and child lists each element fills.
class TBenchList : public TNGXMLData {
    SONAVI_CLASS(TBenchList, TNGXMLData)
public:
    std::string Title, Url;
};
class TBenchCatalog : public TNGXMLData {
    SONAVI_CLASS(TBenchCatalog, TNGXMLData)
public:
    std::string Title, Url;
    // Null until the loader fills it from the nested song-list elements.
    TNGXMLDataList* TuneSongList = nullptr;
};
class TBenchSite : public TNGXMLData {
    SONAVI_CLASS(TBenchSite, TNGXMLData)
public:
    std::string SiteName, Title, Url;
    TNGXMLDataList* TuneCatalog = nullptr;
};

}  // namespace

// Built once on first call through a function-local static. Each property is named after the XML
// attribute or child element it takes.
const TClassInfo& TBenchList::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TBenchList>(
        "TBenchList", {Property("Title", &TBenchList::Title), Property("Url", &TBenchList::Url)});
    return info;
}
const TClassInfo& TBenchCatalog::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TBenchCatalog>(
        "TBenchCatalog", {Property("Title", &TBenchCatalog::Title), Property("Url", &TBenchCatalog::Url),
                          Property("TuneSongList", &TBenchCatalog::TuneSongList)});
    return info;
}
const TClassInfo& TBenchSite::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TBenchSite>(
        "TBenchSite", {Property("SiteName", &TBenchSite::SiteName), Property("Title", &TBenchSite::Title),
                       Property("Url", &TBenchSite::Url), Property("TuneCatalog", &TBenchSite::TuneCatalog)});
    return info;
}

namespace {

// 50 catalogs of 1000 song lists, about 5 MB.
const std::string& EngineFile()
{
    // Generated once per process and kept. Each benchmark builds it before its timed loop, and all
    // of them parse identical bytes.
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TuneEngine>\n"
                        "  <TuneSite SiteName=\"bench\" Title=\"Bench site\" Url=\"http://127.0.0.1:8930/\">\n"
                        "    <TuneCatalog>\n";
        for (int c = 0; c < 50; ++c) {
            s += "      <TuneCatalog Title=\"Catalog " + std::to_string(c) + "\" Url=\"http://127.0.0.1:8930/catalog/" +
                 std::to_string(c) + "/\">\n        <TuneSongList>\n";
            // Each catalog holds 1000 self-closing lists, so the file has 1 site, 50 catalogs and
            // 50,000 lists.
            for (int l = 0; l < 1000; ++l) {
                s += "          <TuneSongList Title=\"List " + std::to_string(c) + "-" + std::to_string(l) +
                     "\" Url=\"http://127.0.0.1:8930/list/c" + std::to_string(c) + "l" + std::to_string(l) + "\"/>\n";
            }
            s += "        </TuneSongList>\n      </TuneCatalog>\n";
        }
        s += "    </TuneCatalog>\n  </TuneSite>\n</TuneEngine>\n";
        return s;
    }();
    return text;
}

// Counts element nodes along node's sibling chain and in all their descendants, touching each
// attribute's value node on the way. For EngineFile's root this gives 1 + 1 + 1 + 50 + 50 + 50,000
// = 50,103. Recursion depth equals element depth.
int CountElements(xmlNode* node)
{
    int n = 0;
    for (xmlNode* c = node; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        ++n;
        for (xmlAttr* a = c->properties; a; a = a->next)
            benchmark::DoNotOptimize(a->children);
        n += CountElements(c->children);
    }
    return n;
}

void BM_BareLibxml2(benchmark::State& state)
{
    const std::string& text = EngineFile();
    for (auto _ : state) {
        // XML_PARSE_NONET keeps libxml2 from fetching anything over the network during the parse.
        xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(CountElements(xmlDocGetRootElement(doc)));
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Registration runs once per process through the static. The class map belongs to each loader, so
// every new loader needs the three Add calls.
void SetUpLoader(TNGXMLLoader& loader)
{
    static const bool registered = [] {
        RegisterDataClass(TBenchSite::StaticClassInfo());
        RegisterDataClass(TBenchCatalog::StaticClassInfo());
        RegisterDataClass(TBenchList::StaticClassInfo());
        return true;
    }();
    (void)registered;
    loader.ClassMap().Add("TuneSite=TBenchSite");
    loader.ClassMap().Add("TuneCatalog=TBenchCatalog");
    loader.ClassMap().Add("TuneSongList=TBenchList");
}

void BM_Loader(benchmark::State& state)
{
    const std::string& text = EngineFile();
    TNGXMLLoader loader;
    SetUpLoader(loader);
    for (auto _ : state) {
        auto list = loader.LoadFromBytes(text);
        benchmark::DoNotOptimize(list->Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_BareLibxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loader)->Unit(benchmark::kMillisecond);

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One load of the file from disk, read, parsed, walked and freed: CPU ms.
double FirstLoadMs(const std::string& side, const std::string& path)
{
    if (side == "bare") {
        const double start = ProcessCpuMs();
        xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
        if (!doc)
            return -1;
        benchmark::DoNotOptimize(CountElements(xmlDocGetRootElement(doc)));
        xmlFreeDoc(doc);
        return ProcessCpuMs() - start;
    }
    TNGXMLLoader loader;
    SetUpLoader(loader);
    const double start = ProcessCpuMs();
    std::unique_ptr<TNGXMLDataList> list = loader.Load(Utf8ToWide(path));
    // The file's single site should give one top-level item. A failed load or any other count
    // returns -1, which main turns into exit status 1.
    if (!list || list->Count() != 1)
        return -1;
    // Freeing the list falls inside the timed span, matching xmlFreeDoc on the bare side.
    list.reset();
    return ProcessCpuMs() - start;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string firstLoad = "--first-load=", write = "--write=";
    // --write=FILE must be the first argument. It writes the generated file in binary and exits
    // without running benchmarks.
    if (argc >= 2 && std::string(argv[1]).rfind(write, 0) == 0) {
        std::ofstream(std::string(argv[1]).substr(write.size()), std::ios::binary) << EngineFile();
        return 0;
    }
    // The side is read after the '=', and the file path from the next argument. Without both, the
    // benchmarks run instead.
    if (argc >= 3 && std::string(argv[1]).rfind(firstLoad, 0) == 0) {
        const double ms = FirstLoadMs(std::string(argv[1]).substr(firstLoad.size()), argv[2]);
        if (ms < 0)
            return 1;
        std::printf("%.2f\n", ms);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
