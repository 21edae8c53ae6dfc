#pragma once
// Hosting the visualisation plug-in: finds vis_avs in the program's Plugins
// folder, runs it into the song list window's panel and stops it. Main
// thread; the plug-in itself runs on a thread of its own (vis/VisPlugin.h)
// and asks its host window (the play core's) through sent messages.

#include "platform/vcl/MessageWindow.h"
#include "platform/vis/VisPlugin.h"

#include <memory>
#include <string>
#include <vector>

class TSampleTap;

class TTuneVisHost {
public:
    // The size of the frame a plug-in draws: the panel's.
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    TTuneVisHost();
    ~TTuneVisHost();
    TTuneVisHost(const TTuneVisHost&) = delete;
    TTuneVisHost& operator=(const TTuneVisHost&) = delete;

    // Program folder + "Plugins/" unless set (tests); ends with '/'.
    const std::string& PluginsFolder() const { return FPluginsFolder; }
    void SetPluginsFolder(const std::string& folder);
    // The window that answers the plug-in's requests (the play core's).
    void SetHostWindow(HWND window) { FHostWindow = window; }
    // The panel the plug-in draws into; read only by ShowVisualization.
    HWND VisWndHandle() const { return FVisWndHandle; }
    void SetVisWndHandle(HWND window) { FVisWndHandle = window; }
    int VisScale() const { return FVisScale; }

    // Where the running plug-in's audio comes from.
    const std::shared_ptr<TSampleTap>& Tap() const { return FTap; }
    // The player's; a tap of the host's own until set.
    void SetTap(std::shared_ptr<TSampleTap> tap) { FTap = std::move(tap); }

    // The plug-in runs (shown, and neither refused nor ended by itself).
    bool VisAvsVisible() const;
    // File names found, lower case, sorted; the plug-in's index, -1 none.
    const std::vector<std::string>& PluginNames() const { return FPluginNames; }
    int PluginIndex() const { return FPluginIndex; }
    bool Scanned() const { return FScanned; }
    const TVisHeader& Probe() const { return FProbe; }

    void ScanVisPlugins();
    void ShowVisualization();
    void HideVisualization();

    // The current (or last) run; null before the first.
    const std::shared_ptr<TVisRun>& Run() const { return FRun; }
    // The newest frame when it is newer than `frame`.
    bool TakeFrame(TVisFrame& frame) const;

private:
    std::string FPluginsFolder;
    HWND FHostWindow = 0;
    HWND FVisWndHandle = 0;
    int FVisScale = 256;
    bool FVisible = false;
    bool FScanned = false;
    std::vector<std::string> FPluginNames;
    int FPluginIndex = -1;
    TVisHeader FProbe;
    std::shared_ptr<TSampleTap> FTap;
    std::shared_ptr<TVisRun> FRun;
};

// The plug-in's file name on this platform; "vis_avs.dll" is recognised too.
constexpr const char* kVisAvsName = "vis_avs.so";
