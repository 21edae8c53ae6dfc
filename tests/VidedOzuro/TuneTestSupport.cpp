/*
 * Builds the fixtures for the engine tests: a demo site shared by the whole process with the
 * engine file written for its address, and data modules whose events go into a TEventLog. It also
 * reads files from the source tree and writes files to the scratch folder.
 */
#include "tests/VidedOzuro/TuneTestSupport.h"

#include "platform/rtl/CodePage.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tune_test {

DemoSite& DemoSite::Get()
{
    // Stopped (SIGTERM) by its destructor at exit.
    static DemoSite instance;
    // The lambda runs once; Up is false if the site did not start or its engine file could not be
    // written.
    static DemoSite* site = [] {
        tune_site::EnsureApplication();
        DemoSite* s = &instance;
        s->Up = s->site_.Start();
        if (s->Up) {
            s->Address = s->site_.Url("");
            s->EngineFile = tune_site::TempDir() + "/songtaste.xml";
            s->Up = s->site_.WriteEngine(s->EngineFile);
        }
        return s;
    }();
    return *site;
}

int TEventLog::Count(const std::string& name) const
{
    int n = 0;
    for (const auto& e : Events)
        n += e == name;
    return n;
}

std::unique_ptr<TdmTune> MakeModule(TEventLog& log)
{
    tune_site::EnsureApplication();
    auto dm = std::make_unique<TdmTune>();
    dm->SetMusicSiteRoot(DemoSite::Get().Address);
    dm->SetEngineFileName(DemoSite::Get().EngineFile);
    // The handlers hold log by reference, so log must outlive the module.
    dm->TuneObj()->OnSongsGetOk = [&log](TObject*) { log.Events.push_back("OnSongsGetOk"); };
    dm->TuneObj()->OnSongsGetFailed = [&log](TObject*) { log.Events.push_back("OnSongsGetFailed"); };
    dm->TuneObj()->OnSongPlayUrlGetFailed = [&log](TObject*) { log.Events.push_back("OnSongPlayUrlGetFailed"); };
    dm->OnAfterPlay = [&log](TObject*) { log.Events.push_back("OnAfterPlay"); };
    return dm;
}

void RecordPlayCore(TdmTune& dm, TEventLog& log)
{
    TMdrPlayCore* core = dm.PlayCore();
    core->OnPlayFailed = [&log](TObject*, WPARAM) { log.Events.push_back("OnPlayFailed"); };
    core->OnSongPlayComplete = [&log](TObject*, WPARAM) { log.Events.push_back("OnSongPlayComplete"); };
}

std::string WriteTemp(const std::string& name, const std::string& bytes)
{
    const std::string path = tune_site::TempDir() + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string ReadData(const std::string& name)
{
    const char* src = std::getenv("SONAVI_SOURCE_DIR");
    std::ifstream in(std::string(src ? src : ".") + "/tests/VidedOzuro/data/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Gbk(const std::string& utf8)
{
    return Utf8ToAnsi(utf8);
}

}  // namespace tune_test
