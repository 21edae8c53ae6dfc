/*
 * Implements the engine, scrape, resolve, play, version and pack commands. Engine, scrape, resolve
 * and play each build a TdmTune engine object. For network work they set callbacks and then run
 * the Qt event loop until a callback or timer calls QCoreApplication::exit. Text moves between
 * UTF-8 (arguments, stderr) and the engine's ANSI code page through Utf8ToAnsi and AnsiToUtf8, and
 * Out turns engine text back into UTF-8 lines on stdout. Errors go through Fail, which returns
 * kExitUsage for bad arguments and 1, or kExitPlayFailed in play, for the rest.
 */
#include "tool/ToolCommands.h"

#include "EasySystem/UltraOsSystem.h"
#include "VidedOzuro/TuneStallWatch.h"
#include "VidedOzuro/uTune.h"
#include "nglib/NGPackage.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysTime.h"
#include "platform/rtl/SysUtils.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

namespace sonavi_tool {

namespace {

using Clock = std::chrono::steady_clock;

// Takes engine (ANSI) text and prints it as one UTF-8 line. Each line is flushed, so lines printed
// from callbacks show up at once and in order.
void Out(const std::string& ansiLine)
{
    const std::string utf8 = AnsiToUtf8(ansiLine);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Unlike Out, the message must already be UTF-8. It goes to stderr with the tool prefix, and the
// code is passed through so callers can write return Fail(...).
int Fail(int code, const std::string& utf8Message)
{
    std::fprintf(stderr, "sonavi-tool: %s\n", utf8Message.c_str());
    return code;
}

bool IsUrl(const std::string& s)
{
    return strncasecmp(s.c_str(), "http://", 7) == 0 || strncasecmp(s.c_str(), "https://", 8) == 0;
}

// Scheme and host (with port) of an address.
std::string Origin(const std::string& url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const auto path = url.find('/', scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

std::optional<std::string> ReadWholeFile(const std::string& utf8Path)
{
    // Opened in binary mode so the bytes reach the page parser unchanged. A file that cannot be
    // opened gives nullopt rather than an empty page.
    std::ifstream in(utf8Path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Options after the one positional argument. Unknown options are usage
// errors.
struct TOptions {
    std::string Input;
    std::string Root;
    // Page defaults to 1, the only value allowed for file input. Seconds 0 means no time limit was
    // given.
    int Page = 1;
    int Seconds = 0;
    // Empty while parsing succeeds. Callers check this before using any other field.
    std::string Error;
};

bool ParseInt(const std::string& text, int& out)
{
    try {
        size_t used = 0;
        // std::stoi throws on no digits or overflow, which the catch turns into false. The used
        // check rejects trailing text: "3x" uses 1 of 2 characters. Leading spaces are accepted,
        // since " 3" uses both characters.
        const int v = std::stoi(text, &used);
        if (used != text.size())
            return false;
        out = v;
        return true;
    } catch (...) {
        return false;
    }
}

TOptions ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& allowed)
{
    TOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only a "--" prefix marks an option, so "-x" counts as a positional argument. Every
        // allowed option takes the next argument as its value, even one that starts with "--".
        if (a.rfind("--", 0) == 0) {
            bool known = false;
            for (const auto& name : allowed)
                known = known || a == name;
            // An unknown option, or a known one with no value after it, stops parsing at once. A
            // bad --page or --seconds value is only recorded, and the loop goes on.
            if (!known || i + 1 >= args.size()) {
                o.Error = known ? a + " needs a value" : "unknown option " + a;
                return o;
            }
            const std::string& v = args[++i];
            if (a == "--root")
                o.Root = v;
            else if (a == "--page" && (!ParseInt(v, o.Page) || o.Page < 1))
                o.Error = "--page needs a number from 1";
            else if (a == "--seconds" && (!ParseInt(v, o.Seconds) || o.Seconds < 1))
                o.Error = "--seconds needs a number from 1";
        } else if (o.Input.empty()) {
            o.Input = a;
        } else {
            o.Error = "unexpected argument " + a;
        }
    }
    // Missing input is reported only if no earlier error was found, so the first problem is the
    // one shown.
    if (o.Error.empty() && o.Input.empty())
        o.Error = "a FILE or URL is needed";
    return o;
}

void Indent(std::string& line, int level)
{
    // Two spaces per level, so level 2 puts four spaces before the record name.
    line.insert(0, static_cast<size_t>(level * 2), ' ');
}

}  // namespace

int Engine(const std::vector<std::string>& args)
{
    // Exactly one argument, the engine file. Options are not parsed here.
    if (args.size() != 1)
        return Fail(kExitUsage, "usage: sonavi-tool engine FILE");
    TdmTune dm;
    dm.SetEngineFileName(Utf8ToAnsi(args[0]));
    try {
        // The file counts as missing only when LoadEngineFile reports false and SiteList() gives
        // nothing as well. Exceptions from loading become exit code 1 with their message.
        if (!dm.LoadEngineFile() && !dm.SiteList())
            return Fail(1, "engine file not found: " + args[0]);
    } catch (const std::exception& e) {
        return Fail(1, "cannot load engine file " + args[0] + ": " + AnsiToUtf8(e.what()));
    }
    if (dm.SiteCount() == 0)
        return Fail(1, "no TuneSite element in " + args[0]);
    // Prints one tab-separated record per site, catalog and song list, indented by depth: sites at
    // 0, catalogs at 1, song lists at 2.
    for (int s = 0; s < dm.SiteCount(); ++s) {
        TTuneSiteAttrib* site = dm.GetSite(s);
        Out("site\t" + site->Title + "\t" + site->Url);
        for (int c = 0; c < site->CatalogCount(); ++c) {
            TTuneCatalogAttrib* catalog = site->Catalog(c);
            std::string line = "catalog\t" + catalog->Title + "\t" + catalog->Url;
            Indent(line, 1);
            Out(line);
            for (int l = 0; l < catalog->SongListCount(); ++l) {
                TTuneSongListAttrib* list = catalog->SongList(l);
                line = "songlist\t" + list->Title + "\t" + list->Url;
                Indent(line, 2);
                Out(line);
            }
        }
    }
    return 0;
}

int Scrape(const std::vector<std::string>& args)
{
    const TOptions o = ParseOptions(args, {"--root", "--page"});
    if (!o.Error.empty())
        return Fail(kExitUsage, o.Error + "\nusage: sonavi-tool scrape FILE|URL [--root ROOT] [--page N]");
    const bool url = IsUrl(o.Input);
    TdmTune dm;
    // An explicit --root wins. Otherwise a URL's scheme and host become the site root, and file
    // input with no --root leaves the root as it is.
    if (!o.Root.empty())
        dm.SetMusicSiteRoot(Utf8ToAnsi(o.Root));
    else if (url)
        dm.SetMusicSiteRoot(Utf8ToAnsi(Origin(o.Input)));

    std::optional<bool> ok;
    // ok stays empty until one of these callbacks fires. An empty ok later counts as failure
    // through value_or(false).
    dm.TuneObj()->OnSongsGetOk = [&](TObject*) { ok = true; };
    dm.TuneObj()->OnSongsGetFailed = [&](TObject*) { ok = false; };
    TTuneSongListAttrib list;
    if (url) {
        list.Url = Utf8ToAnsi(o.Input);
        dm.SetActiveSongListItem(&list);
        dm.SetCurrentPageIndex(o.Page);
        dm.TuneObj()->RequestSongs();
        QTimer poll;
        // Checks every 5 ms whether either callback has fired, then leaves the event loop so the
        // result can be printed.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (ok.has_value())
                QCoreApplication::exit(0);
        });
        poll.start(5);
        QCoreApplication::exec();
    } else {
        // A saved page is a single page, so --page other than 1 is a usage error for files.
        if (o.Page != 1)
            return Fail(kExitUsage, "--page applies to a URL only");
        const std::optional<std::string> page = ReadWholeFile(o.Input);
        if (!page)
            return Fail(1, "cannot read " + o.Input);
        std::string buffer;
        AppendTuneChunk(buffer, page->data(), static_cast<int>(page->size()));
        // If nothing was appended, the scrape is marked failed without calling ScrapeSongPage.
        if (buffer.empty())
            ok = false;
        else
            dm.ScrapeSongPage(buffer);
    }
    if (!ok.value_or(false)) {
        std::string why = "no songs";
        // For a URL the message adds the page address, then either the client's error text or, if
        // the request itself succeeded, the HTTP status code.
        if (url) {
            THttpCli& hc = *dm.hcSongItemsHtml;
            why += " at " + AnsiToUtf8(dm.PageUrl());
            if (hc.RequestDoneError() != 0)
                why += ": " + AnsiToUtf8(hc.RequestDoneErrorText());
            else
                why += " (HTTP " + std::to_string(hc.StatusCode()) + ")";
        }
        return Fail(1, why);
    }
    for (int i = 0; i < dm.SongCount(); ++i) {
        const TTuneSongItem* s = dm.GetSong(i);
        // One line per song: title, artist, song address and artist address, separated by tabs.
        Out(s->SongTitle + "\t" + s->ArtistTitle + "\t" + s->SongUrl + "\t" + s->ArtistUrl);
    }
    return 0;
}

int Resolve(const std::vector<std::string>& args)
{
    // An empty allowed list makes any "--" option a usage error, leaving only the single FILE or
    // URL.
    const TOptions o = ParseOptions(args, {});
    if (!o.Error.empty())
        return Fail(kExitUsage, o.Error + "\nusage: sonavi-tool resolve FILE|URL");
    TdmTune dm;
    std::string page;
    if (IsUrl(o.Input)) {
        // A client of its own with the engine's settings: the engine's play
        // page client would go on to play what it resolves.
        THttpCli hc;
        TdmTune::SetupSiteClient(hc);
        hc.SetURL(Utf8ToAnsi(o.Input));
        hc.OnDocData = [&](TObject*, const char* b, int n) { AppendTuneChunk(page, b, n); };
        bool done = false;
        hc.OnRequestDone = [&](TObject*, THttpRequest, uint16_t) {
            done = true;
            QCoreApplication::exit(0);
        };
        // The event loop runs only if the request has not finished yet. QCoreApplication::exit
        // does nothing when no loop is running, so a request that finished inside GetASync would
        // otherwise leave exec waiting forever.
        hc.GetASync();
        if (!done)
            QCoreApplication::exec();
        if (hc.RequestDoneError() != 0)
            return Fail(1, "no stream address: " + AnsiToUtf8(hc.RequestDoneErrorText()));
        // Any status other than 200 counts as failure, even when some body was received.
        if (hc.StatusCode() != 200)
            return Fail(1, "no stream address: HTTP " + std::to_string(hc.StatusCode()));
    } else {
        const std::optional<std::string> bytes = ReadWholeFile(o.Input);
        if (!bytes)
            return Fail(1, "cannot read " + o.Input);
        AppendTuneChunk(page, bytes->data(), static_cast<int>(bytes->size()));
    }
    // An empty page never reaches ResolvePlayPage and gives the same message as a page with no
    // usable call.
    const std::optional<std::string> address = page.empty() ? std::nullopt : dm.ResolvePlayPage(page);
    if (!address)
        return Fail(1, "no stream address: the page has no usable playmedia1 call");
    Out(*address);
    return 0;
}

namespace {

bool HasAudioExtension(const std::string& url)
{
    // Drops the query and fragment first, so "x.mp3?a=1" is tested as "x.mp3".
    std::string path = url.substr(0, url.find_first_of("?#"));
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    const std::string ext = path.substr(dot);
    for (const char* e : {".mp3", ".wma", ".asf", ".ogg", ".oga", ".opus", ".flac", ".wav", ".m4a", ".aac"})
        if (SameText(ext, e))
            return true;
    return false;
}

}  // namespace

int Play(const std::vector<std::string>& args)
{
    const TOptions o = ParseOptions(args, {"--seconds"});
    if (!o.Error.empty())
        return Fail(kExitUsage, o.Error + "\nusage: sonavi-tool play FILE|URL [--seconds N]");
    TdmTune dm;
    TMdrPlayCore* core = dm.PlayCore();
    const Clock::time_point start = Clock::now();
    // -1 means the run has not ended. Once finish sets a code, every later finish or fail is
    // ignored, so the first outcome decides.
    int exitCode = -1;
    // Starts below any real second, so the first seek event always prints.
    int64_t lastSecond = -1;
    auto finish = [&](int code) {
        if (exitCode >= 0)
            return;
        exitCode = code;
        // Deferred: the core's own event may still be on the stack.
        QTimer::singleShot(0, [&dm] {
            dm.StopSong();
            QCoreApplication::exit(0);
        });
    };
    auto fail = [&](const std::string& utf8Why) {
        // Only the first reason is printed. Later failures during shutdown stay silent.
        if (exitCode < 0)
            std::fprintf(stderr, "sonavi-tool: %s\n", utf8Why.c_str());
        finish(kExitPlayFailed);
    };
    auto print = [&](const char* event) {
        // Each line reads, for example, "1520\tOnFileOpened\tposition=0\tlength=0": milliseconds
        // since start, the event, then the core's position and length.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        Out(std::to_string(ms) + "\t" + event + "\tposition=" + std::to_string(core->GetPosition()) +
            "\tlength=" + std::to_string(core->GetLength()));
    };

    // Counted from the play request: a page or stream that is slow to come
    // still ends the run in time.
    QTimer stopAfter;
    stopAfter.setSingleShot(true);
    stopAfter.setTimerType(Qt::PreciseTimer);
    bool started = false;
    // When the time limit is reached, it counts as success once playback has started and as
    // failure otherwise.
    QObject::connect(&stopAfter, &QTimer::timeout, [&] {
        if (started)
            finish(0);
        else
            fail("nothing played within " + std::to_string(o.Seconds) + " s");
    });
    // A position that stands still while playing ends the run, as the
    // program moves on from such a song.
    TStallWatch stall;
    QTimer stallCheck;
    QObject::connect(&stallCheck, &QTimer::timeout, [&] {
        // While no song is playing, the watch is restarted, so time before playback or between
        // songs never counts toward a stall.
        if (!dm.IsSongPlaying()) {
            stall.Start(GetTickCount());
            return;
        }
        if (stall.Check(core->GetPosition(), GetTickCount())) {
            print("stalled");
            // IntervalMs is divided as an integer, so an interval below 1000 ms is reported as 0
            // s.
            fail("the stream stalled: no progress for " + std::to_string(stall.IntervalMs / 1000) + " s");
        }
    });
    dm.OnAfterPlay = [&](TObject*) {
        if (TTuneSongItem* item = dm.PlayingSongItem())
            Out("stream\t" + item->SongFileUrl);
        print("OnAfterSongPlay");
        // Set after the event is printed. From here on, the time limit ends the run with 0.
        started = true;
    };
    core->OnPlayFailed = [&](TObject*, WPARAM) {
        print("OnPlayFailed");
        const std::string reason = core->FailureReason();
        // The core's reason is added only when it is not empty.
        fail("the stream could not be played: " + AnsiToUtf8(core->GetFileName()) +
             (reason.empty() ? std::string() : ": " + AnsiToUtf8(reason)));
    };
    core->OnSongPlayComplete = [&](TObject*, WPARAM) {
        print("OnSongPlayComplete");
        finish(0);
    };
    // Every 100 ms while playing: shown once per second of position.
    core->OnSongSeekChange = [&](TObject*, WPARAM) {
        // Positions 2999 and 3000 ms fall into seconds 2 and 3, so only the second one prints.
        const int64_t second = core->GetPosition() / 1000;
        if (second != lastSecond) {
            lastSecond = second;
            print("OnSongSeekChange");
        }
    };
    // Saves the engine's own stop handler before replacing it. It is captured by value and still
    // runs first, so the engine's stop handling is kept while the event is also printed.
    TMdrNotifyEvent engineStopped = core->OnPlayStopped;
    core->OnPlayStopped = [&, engineStopped](TObject* sender) {
        if (engineStopped)
            engineStopped(sender);
        print("OnPlayStopped");
    };
    core->OnPlayClosed = [&](TObject*) { print("OnPlayClosed"); };
    core->OnFileOpened = [&](TObject*) { print("OnFileOpened"); };
    // A play page that fails, and an address the engine cannot open.
    dm.TuneObj()->OnSongPlayUrlGetFailed = [&](TObject*) { fail(AnsiToUtf8(dm.PlayFailure().Text)); };

    // With no --seconds the run has no time limit and ends only through completion, failure or a
    // stall.
    if (o.Seconds > 0)
        stopAfter.start(o.Seconds * 1000);
    // The stall check runs every 500 ms for the whole run, whatever --seconds says.
    stallCheck.start(500);
    TTuneSongItem item;
    const std::string input = Utf8ToAnsi(o.Input);
    // An address without a known audio extension is taken as a song page for the engine to fetch
    // and resolve. Everything else is opened directly.
    if (IsUrl(o.Input) && !HasAudioExtension(o.Input)) {
        item.SongUrl = input;  // a song page: fetched, resolved, played
        dm.PlaySong(&item);
    } else {
        item.SongFileUrl = input;  // a stream or a local file: straight to the core
        dm.PlaySong(&item);
        // Direct input needs OpenAndPlay after PlaySong to start the core.
        dm.OpenAndPlay();
    }
    QCoreApplication::exec();
    // If the event loop ends without finish being called, the run counts as a play failure.
    return exitCode < 0 ? kExitPlayFailed : exitCode;
}

int Version(const std::vector<std::string>& args)
{
    if (!args.empty())
        return Fail(kExitUsage, "usage: sonavi-tool version");
    TUltraVersion version;
    version.ProgramName = "sonavi-tool";
    Out(version.Title());
    return 0;
}

int Pack(const std::vector<std::string>& args)
{
    // Needs the output path, the package name and at least one file.
    if (args.size() < 3)
        return Fail(kExitUsage, "usage: sonavi-tool pack OUT.npk NAME FILE...");
    std::vector<TNGPackSource> sources;
    for (size_t i = 2; i < args.size(); ++i) {
        TNGPackSource s;
        // Each file's key in the package is its path exactly as given. Every file is stored
        // compressed.
        s.DataKey = Utf8ToAnsi(args[i]);
        s.FileName = Utf8ToAnsi(args[i]);
        s.Compress = true;
        sources.push_back(s);
    }
    try {
        BuildPackage(Utf8ToAnsi(args[0]), Utf8ToAnsi(args[1]), sources);
    } catch (const std::exception& e) {
        return Fail(1, "cannot build " + args[0] + ": " + AnsiToUtf8(e.what()));
    }
    // Prints the output path and how many files went into the package.
    Out(Utf8ToAnsi(args[0]) + "\t" + std::to_string(sources.size()) + " files");
    return 0;
}

}  // namespace sonavi_tool
