// Loading a large engine-style file through the XML loader, against a bare
// libxml2 parse and walk of the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "nglib/NGXMLData.h"

namespace {

class TBenchList : public TNGXMLData {
  SONAVI_CLASS(TBenchList, TNGXMLData)
public:
  std::string Title, Url;
};
class TBenchCatalog : public TNGXMLData {
  SONAVI_CLASS(TBenchCatalog, TNGXMLData)
public:
  std::string Title, Url;
  TNGXMLDataList* TuneSongList = nullptr;
};
class TBenchSite : public TNGXMLData {
  SONAVI_CLASS(TBenchSite, TNGXMLData)
public:
  std::string SiteName, Title, Url;
  TNGXMLDataList* TuneCatalog = nullptr;
};

}  // namespace

const TClassInfo& TBenchList::StaticClassInfo() {
  static const TClassInfo info = TClassInfo::Define<TBenchList>(
      "TBenchList", {Property("Title", &TBenchList::Title), Property("Url", &TBenchList::Url)});
  return info;
}
const TClassInfo& TBenchCatalog::StaticClassInfo() {
  static const TClassInfo info = TClassInfo::Define<TBenchCatalog>(
      "TBenchCatalog", {Property("Title", &TBenchCatalog::Title), Property("Url", &TBenchCatalog::Url),
                        Property("TuneSongList", &TBenchCatalog::TuneSongList)});
  return info;
}
const TClassInfo& TBenchSite::StaticClassInfo() {
  static const TClassInfo info = TClassInfo::Define<TBenchSite>(
      "TBenchSite", {Property("SiteName", &TBenchSite::SiteName), Property("Title", &TBenchSite::Title),
                     Property("Url", &TBenchSite::Url), Property("TuneCatalog", &TBenchSite::TuneCatalog)});
  return info;
}

namespace {

// 50 catalogs of 1000 song lists, about 5 MB.
const std::string& EngineFile() {
  static const std::string text = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TuneEngine>\n"
                    "  <TuneSite SiteName=\"bench\" Title=\"Bench site\" Url=\"http://127.0.0.1:8930/\">\n"
                    "    <TuneCatalog>\n";
    for (int c = 0; c < 50; ++c) {
      s += "      <TuneCatalog Title=\"Catalog " + std::to_string(c) + "\" Url=\"http://127.0.0.1:8930/catalog/" +
           std::to_string(c) + "/\">\n        <TuneSongList>\n";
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

int CountElements(xmlNode* node) {
  int n = 0;
  for (xmlNode* c = node; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    ++n;
    for (xmlAttr* a = c->properties; a; a = a->next) benchmark::DoNotOptimize(a->children);
    n += CountElements(c->children);
  }
  return n;
}

void BM_BareLibxml2(benchmark::State& state) {
  const std::string& text = EngineFile();
  for (auto _ : state) {
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(CountElements(xmlDocGetRootElement(doc)));
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Loader(benchmark::State& state) {
  static const bool registered = [] {
    RegisterDataClass(TBenchSite::StaticClassInfo());
    RegisterDataClass(TBenchCatalog::StaticClassInfo());
    RegisterDataClass(TBenchList::StaticClassInfo());
    return true;
  }();
  (void)registered;
  const std::string& text = EngineFile();
  TNGXMLLoader loader;
  loader.ClassMap().Add("TuneSite=TBenchSite");
  loader.ClassMap().Add("TuneCatalog=TBenchCatalog");
  loader.ClassMap().Add("TuneSongList=TBenchList");
  for (auto _ : state) {
    auto list = loader.LoadFromBytes(text);
    benchmark::DoNotOptimize(list->Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_BareLibxml2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
