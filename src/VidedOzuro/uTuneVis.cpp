/*
 * Finds the visualisation plug-in in the plugins folder, checks its header and starts it on a run
 * fed from a sample tap. ScanVisPlugins lists the lower-case vis_ files ending in .so or .dll,
 * sorts them, picks kVisAvsName before "vis_avs.dll" and probes that file's header.
 * ShowVisualization scans once on its first call, looks the chosen name up on disk again, checks
 * the header again and then starts the run. The run's host requests are sent to the host window.
 * TdmTune::ShowVisualization sets the play core's window and the player's tap before every show.
 */
#include "VidedOzuro/uTuneVis.h"

#include "VidedOzuro/uTune.h"
#include "platform/audio/AudioPlayer.h"
#include "playcore/MdrBassPlayKernel.h"

#include "platform/log/Log.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/CodePage.h"
#include "platform/vis/SampleTap.h"

#include <algorithm>
#include <filesystem>

namespace {

std::string Lower(std::string text)
{
    // Only ASCII A to Z are changed. Every other byte, including those of multibyte code pages,
    // stays as it is.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsPluginName(const std::string& lower)
{
    const auto ends = [&](const char* tail) {
        const std::string t(tail);
        // The strict comparison needs at least one byte before the suffix. For example,
        // "vis_avs.dll" matches, while "vis_avs.dll.bak" and "vis_avs.txt" do not.
        return lower.size() > t.size() && lower.compare(lower.size() - t.size(), t.size(), t) == 0;
    };
    return lower.rfind("vis_", 0) == 0 && (ends(".so") || ends(".dll"));
}

// The time a plug-in's host request may take on the host window.
constexpr uint32_t kRequestTimeoutMs = 2000;

}  // namespace

TTuneVisHost::TTuneVisHost() : FPluginsFolder(os::ProgramPluginsFolder()), FTap(std::make_shared<TSampleTap>()) {}

TTuneVisHost::~TTuneVisHost()
{
    HideVisualization();
}

void TTuneVisHost::SetPluginsFolder(const std::string& folder)
{
    FPluginsFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

bool TTuneVisHost::VisAvsVisible() const
{
    return FVisible && FRun && !FRun->Finished();
}

void TTuneVisHost::ScanVisPlugins()
{
    FPluginNames.clear();
    FPluginIndex = -1;
    FProbe = TVisHeader{};
    std::error_code error;
    // With the error_code overloads, an unreadable folder or entry ends the loop instead of
    // throwing, which leaves the list as found so far and the index at -1.
    for (std::filesystem::directory_iterator it(AnsiToOsPath(FPluginsFolder), error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        const std::string name = Lower(OsPathToAnsi(it->path().filename().string()));
        if (IsPluginName(name))
            FPluginNames.push_back(name);
    }
    // Directory order differs between file systems; a sorted list is the
    // same everywhere.
    std::sort(FPluginNames.begin(), FPluginNames.end());
    // When both names are present, kVisAvsName wins because it is tried first.
    for (const char* wanted : {kVisAvsName, "vis_avs.dll"}) {
        const auto found = std::find(FPluginNames.begin(), FPluginNames.end(), wanted);
        if (found != FPluginNames.end()) {
            FPluginIndex = static_cast<int>(found - FPluginNames.begin());
            break;
        }
    }
    if (FPluginIndex < 0)
        return;
    // A refused plug-in keeps its index. ShowVisualization will still try it and refuse it again
    // through its own header check.
    FProbe = LoadVisHeader(AnsiToOsPath(FPluginsFolder + FPluginNames[FPluginIndex]));
    if (!FProbe.Ok())
        logging::Error("Visualisation plug-in " + FPluginNames[FPluginIndex] + " refused: " + FProbe.error);
    else
        logging::NameValue("Visualisation plug-in", FPluginsFolder + FPluginNames[FPluginIndex]);
}

void TTuneVisHost::ShowVisualization()
{
    if (VisAvsVisible())
        return;
    // The scan runs only once per host. Plug-ins added afterwards are seen only through an
    // explicit ScanVisPlugins.
    if (!FScanned) {
        ScanVisPlugins();
        FScanned = true;
    }
    // The probe keeps no library open: releasing it forgets the modules.
    FProbe.modules.clear();
    FVisible = false;
    if (FPluginIndex < 0 || FPluginIndex >= static_cast<int>(FPluginNames.size()))
        return;
    // The name on disk may differ in case from the lower-case one listed.
    std::string path;
    std::error_code error;
    // The loop does not stop at the first match, so if two files differ only in case, the last one
    // listed wins.
    for (std::filesystem::directory_iterator it(AnsiToOsPath(FPluginsFolder), error), end; !error && it != end;
         it.increment(error))
        if (Lower(OsPathToAnsi(it->path().filename().string())) == FPluginNames[FPluginIndex] &&
            it->is_regular_file(error))
            path = it->path().string();
    if (path.empty())
        return;  // removed since the scan: nothing is shown
    // A plug-in without its header function is refused before a thread starts.
    const TVisHeader header = LoadVisHeader(path);
    if (!header.Ok()) {
        logging::Error("Visualisation plug-in " + FPluginNames[FPluginIndex] + " refused: " + header.error);
        return;
    }
    FVisScale = 300;
    const HWND host = FHostWindow;
    // The host handle is captured when the run starts, so a later SetHostWindow does not reach a
    // plug-in already running. With no host, or when the send fails or times out, the plug-in gets
    // 0.
    auto request = [host](intptr_t wparam, intptr_t lparam) -> intptr_t {
        LRESULT result = 0;
        if (host == 0 || !SendMessageTimeout(host, WM_USER, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam),
                                             kRequestTimeoutMs, &result))
            return 0;
        return static_cast<intptr_t>(result);
    };
    FRun = TVisRun::Start(path, 0, FTap, kWidth, kHeight, std::move(request), FRun);
    FVisible = true;
}

void TTuneVisHost::HideVisualization()
{
    // The run is asked to quit but kept, so Run() still returns it and TakeFrame can still hand
    // out its last frame.
    if (FRun)
        FRun->Quit();
    FVisible = false;
}

bool TTuneVisHost::TakeFrame(TVisFrame& frame) const
{
    return FRun && FRun->TakeFrame(frame);
}

void TdmTune::ShowVisualization()
{
    // Set on every show because the play core is made lazily. When the core has no BASS kernel,
    // the tap set earlier stays in use.
    FVis.SetHostWindow(PlayCore()->WindowHandle());
    if (TMdrBassPlayKernel* kernel = PlayCore()->BassKernel())
        FVis.SetTap(kernel->Player().Tap());
    FVis.ShowVisualization();
}
