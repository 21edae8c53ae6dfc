// Helpers for the tune engine's tests: the demo site in a child process
// (shared with the play core's suite), its engine file, and a recorder of
// the engine's events.
#pragma once

#include "tests/VidedOzuro/TuneDemoSite.h"
#include "VidedOzuro/uTune.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tune_test {

using namespace std::chrono_literals;
using tune_site::PumpUntil;

// The demo site, started once per process; its address and engine file.
struct DemoSite {
    static DemoSite& Get();
    bool Up = false;
    std::string Address;     // "http://127.0.0.1:PORT"
    std::string EngineFile;  // written for that address
    std::string Url(const std::string& path) const { return Address + path; }

private:
    tune_site::TDemoSite site_;
};

// The engine's song and play events, in arrival order.
struct TEventLog {
    std::vector<std::string> Events;
    int Count(const std::string& name) const;
    bool Has(const std::string& name) const { return Count(name) > 0; }
};

// A data module wired to an event log, its site root set to the demo site.
std::unique_ptr<TdmTune> MakeModule(TEventLog& log);
// Hooks the play core's events into the log too.
void RecordPlayCore(TdmTune& dm, TEventLog& log);

std::string WriteTemp(const std::string& name, const std::string& bytes);
std::string ReadData(const std::string& name);
std::string Gbk(const std::string& utf8);

}  // namespace tune_test
