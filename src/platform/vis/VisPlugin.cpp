/*
 * Loads visualisation plug-in libraries with dlopen and runs one module of a library on a detached
 * thread of its own. LoadVisHeader opens a library only long enough to copy its description and
 * module descriptions. TVisRun::Start builds the run and hands it to Run. Run first waits for the
 * previous run, then opens the library, checks the module, registers as a reader of the sample tap
 * and calls init. It then loops render at the module's latency, feeding it tap snapshots and
 * publishing each drawn surface under lock_, and finally calls quit and unloads. A process-wide
 * services table gives plug-ins the skin colours and the log.
 */
#include "platform/vis/VisPlugin.h"

#include "platform/vis/SampleTap.h"
#include "platform/log/Log.h"

#include <sonavi/vis.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Deleter for TLibrary, so every path that drops the handle unloads the library.
struct TDlClose {
    void operator()(void* handle) const { dlclose(handle); }
};
using TLibrary = std::unique_ptr<void, TDlClose>;

// RTLD_LOCAL: two plug-ins may use the same names.
TLibrary OpenLibrary(const std::string& path, std::string& error)
{
    // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here
    // rather than partway through a render.
    TLibrary library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        // dlerror can answer null, hence the fallback text.
        const char* why = dlerror();
        error = why ? why : "cannot be loaded";
    }
    return library;
}

// Returns the header only when the exported entry exists, answers a non-null header with
// get_module set, and carries exactly SONAVI_VIS_VERSION; otherwise it sets error and returns
// null.
sonavi_vis_header* HeaderOf(void* library, std::string& error)
{
    auto entry = reinterpret_cast<sonavi_vis_get_header_fn>(dlsym(library, SONAVI_VIS_HEADER_SYMBOL));
    if (!entry) {
        // Literal concatenation: the symbol macro is a string literal.
        error = "no " SONAVI_VIS_HEADER_SYMBOL;
        return nullptr;
    }
    sonavi_vis_header* header = entry();
    if (!header || !header->get_module) {
        error = "empty header";
        return nullptr;
    }
    if (header->version != SONAVI_VIS_VERSION) {
        error =
            "header version " + std::to_string(header->version) + ", expected " + std::to_string(SONAVI_VIS_VERSION);
        return nullptr;
    }
    return header;
}

}  // namespace

// The header and its strings live in the library, which closes when `library` goes out of scope at
// return, so every description is copied into std::string first.
TVisHeader LoadVisHeader(const std::string& path)
{
    TVisHeader result;
    TLibrary library = OpenLibrary(path, result.error);
    if (!library)
        return result;
    sonavi_vis_header* header = HeaderOf(library.get(), result.error);
    if (!header)
        return result;
    result.description = header->description ? header->description : "";
    // Stops at the first null module or after SONAVI_VIS_MAX_MODULES, whichever comes first.
    for (int i = 0; i < SONAVI_VIS_MAX_MODULES; ++i) {
        sonavi_vis_module* module = header->get_module(i);
        if (!module)
            break;
        result.modules.emplace_back(module->description ? module->description : "");
    }
    // An error here makes Ok false even though the library loaded.
    if (result.modules.empty())
        result.error = "no modules";
    return result;
}

// The context is the TVisRun that prepare stores in host_context; a run without a request callback
// answers 0.
intptr_t VisRequestThunk(void* context, intptr_t wparam, intptr_t lparam)
{
    auto* run = static_cast<TVisRun*>(context);
    return run->request_ ? run->request_(wparam, lparam) : 0;
}

namespace {
// Installed as module->request, so the plug-in's calls reach its own run's callback.
intptr_t ModuleRequest(sonavi_vis_module* self, intptr_t wparam, intptr_t lparam)
{
    return VisRequestThunk(self->host_context, wparam, lparam);
}
}  // namespace

std::shared_ptr<TVisRun> TVisRun::Start(const std::string& path, int module, std::shared_ptr<TSampleTap> tap, int width,
                                        int height, TRequest request, std::shared_ptr<TVisRun> previous)
{
    std::shared_ptr<TVisRun> run(new TVisRun);
    run->path_ = path;
    run->module_ = module;
    run->tap_ = std::move(tap);
    run->request_ = std::move(request);
    run->frame_.width = width;
    run->frame_.height = height;
    // Width is widened to size_t before multiplying, so the byte count is computed in size_t.
    run->frame_.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    // The thread owns a reference: the run lives until the thread is done.
    std::thread([run, previous = std::move(previous)]() mutable { run->Run(std::move(previous)); }).detach();
    return run;
}

TVisRun::~TVisRun() = default;

// Only sets the flag; the render loop checks it before and after each sleep, so the run ends
// within about one latency period plus one render.
void TVisRun::Quit()
{
    quit_ = true;
}

// The predicate reads the state under finishLock_, the lock finish also takes, so a run that
// finished before the wait began returns true at once.
bool TVisRun::WaitFinished(int timeoutMs) const
{
    std::unique_lock guard(finishLock_);
    return finished_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return Finished(); });
}

// False before the first render (serial 0) and when the caller already holds this serial;
// otherwise copies size, pixels and serial.
bool TVisRun::TakeFrame(TVisFrame& frame) const
{
    std::lock_guard guard(lock_);
    if (frame_.serial == 0 || frame_.serial == frame.serial)
        return false;
    frame = frame_;
    return true;
}

TVisRun::TFed TVisRun::LastFed() const
{
    std::lock_guard guard(lock_);
    return fed_;
}

void TVisRun::Run(std::shared_ptr<TVisRun> previous)
{
    // The signal lives in this run, which the thread keeps alive: a waiter
    // may return, and the process end, while notify_all is still running.
    auto finish = [this](TState state) {
        {
            std::lock_guard guard(finishLock_);
            state_ = state;
        }
        finished_.notify_all();
    };
    // One library's module is one object: two runs must never share it.
    if (previous) {
        // Waits up to a day for the previous run to unload its library, then drops the reference
        // so that run can be freed.
        previous->Quit();
        previous->WaitFinished(24 * 3600 * 1000);
        previous.reset();
    }
    std::string error;
    TLibrary library = OpenLibrary(path_, error);
    // Each step runs only if the one before succeeded; error keeps the first failure's text.
    sonavi_vis_header* header = library ? HeaderOf(library.get(), error) : nullptr;
    sonavi_vis_module* module =
        header && module_ >= 0 && module_ < SONAVI_VIS_MAX_MODULES ? header->get_module(module_) : nullptr;
    if (header && !module)
        error = "no module " + std::to_string(module_);
    // All three entries are called below, so a module missing any of them is refused before init.
    if (module && (!module->init || !module->render || !module->quit)) {
        error = "module " + std::to_string(module_) + " lacks an entry";
        module = nullptr;
    }
    if (!module) {
        logging::Error("Visualisation plug-in " + path_ + " not run: " + error);
        finish(TState::Failed);
        return;
    }

    // The module draws into this private buffer; only whole frames are copied into frame_ under
    // lock_, so TakeFrame never sees a half-drawn frame.
    std::vector<uint8_t> surface(frame_.rgba.size(), 0);
    const int width = frame_.width, height = frame_.height;
    // Re-applied before init, every render and quit, so these host fields hold the host's values
    // at each call, whatever the module wrote to them.
    auto prepare = [&] {
        module->host_context = this;
        module->request = ModuleRequest;
        module->surface = surface.data();
        module->width = width;
        module->height = height;
        module->stride = width * 4;
    };
    // The tap copies samples only while a run reads them.
    struct TReading {
        // Scoped reader registration: the tap's reader count is dropped on every return below,
        // including a failed init.
        TSampleTap* tap;
        explicit TReading(TSampleTap* t) : tap(t)
        {
            if (tap)
                tap->AddReader();
        }
        ~TReading()
        {
            if (tap)
                tap->RemoveReader();
        }
        TReading(const TReading&) = delete;
        TReading& operator=(const TReading&) = delete;
    } reading(tap_.get());
    int rate = 0, channels = 0;
    const bool haveFormat = tap_ && tap_->Format(rate, channels);
    // Before any audio has passed, the module is told 44100 Hz stereo.
    module->sample_rate = haveFormat ? rate : 44100;
    module->channels = haveFormat ? channels : 2;
    prepare();
    if (const int code = module->init(module); code != 0) {
        logging::Error("Visualisation plug-in " + path_ + " not run: init failed with " + std::to_string(code));
        finish(TState::Failed);
        return;
    }
    state_ = TState::Running;
    logging::NameValue("Visualisation plug-in running", path_);

    auto next = std::chrono::steady_clock::now();
    uint64_t serial = 0;
    while (!quit_) {
        // Example: latency_ms 0 becomes 10 ms, about 100 renders a second; 5000 becomes 1000 ms.
        const int latency = std::clamp(module->latency_ms, 10, 1000);
        // The deadline advances from the previous deadline, not from now, so render times do not
        // add drift.
        next += std::chrono::milliseconds(latency);
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now;  // a slow render skips frames instead of catching up
        std::this_thread::sleep_until(next);
        if (quit_)
            break;

        TTapSnapshot data;
        // Snapshot fails until enough audio has arrived; the zeroed snapshot then has sampleRate
        // 0.
        if (!tap_ || !tap_->Snapshot(module->delay_ms, data))
            data = TTapSnapshot{};  // silence
        if (data.sampleRate > 0) {
            module->sample_rate = data.sampleRate;
            module->channels = data.channels;
        }
        // Only rows 0 and 1 exist; the module's channel counts choose which rows are filled, for
        // example waveform_channels 1 fills only row 0.
        for (int c = 0; c < 2; ++c) {
            const bool spectrum = c < module->spectrum_channels, waveform = c < module->waveform_channels;
            if (spectrum)
                std::memcpy(module->spectrum_data[c], data.spectrum[c].data(), 576);
            if (waveform) {
                // A zeroed waveform would read as full negative, so silence is filled with 128; a
                // zero spectrum already sits at the −90 dB floor.
                if (data.sampleRate > 0)
                    std::memcpy(module->waveform_data[c], data.waveform[c].data(), 576);
                else
                    std::memset(module->waveform_data[c], 128, 576);
            }
        }
        prepare();
        const int code = module->render(module);
        // Serials start at 1, which keeps 0 meaning "no frame yet" for TakeFrame.
        ++serial;
        {
            std::lock_guard guard(lock_);
            std::copy(surface.begin(), surface.end(), frame_.rgba.begin());
            frame_.serial = serial;
            fed_.sampleRate = module->sample_rate;
            std::memcpy(fed_.spectrum, module->spectrum_data, sizeof fed_.spectrum);
            std::memcpy(fed_.waveform, module->waveform_data, sizeof fed_.waveform);
            fed_.serial = serial;
        }
        // The frame from a failing render is still published before the loop ends.
        if (code != 0) {
            logging::Message("Visualisation plug-in " + path_ + " ended its run (render answered " +
                             std::to_string(code) + ")");
            break;
        }
    }
    // quit runs after a render failure as well as after Quit.
    prepare();
    module->quit(module);
    module = nullptr;
    // The library is closed before the state turns Ended, so a run waiting on this one opens it
    // only after the unload.
    library.reset();
    finish(TState::Ended);
}

namespace {

// Atomic because SetVisSkinColors may run on any thread while plug-in threads read through
// SkinColor.
std::atomic<uint32_t> gSkinColors[4] = {0xff000000u, 0xff2e8b57u, 0xffe0e0e0u, 0xff87cefau};

// Roles 0 to 3 index the table; any other role answers the same constant as the initial
// background.
uint32_t SkinColor(int role)
{
    return role >= 0 && role < 4 ? gSkinColors[role].load() : 0xff000000u;
}

void ServiceLog(const char* line)
{
    if (line)
        logging::Message(std::string("Visualisation plug-in: ") + line);
}

// Static storage: the pointer from VisServiceEntry stays valid for the whole process.
const sonavi_vis_services gServices = {SONAVI_VIS_VERSION, SkinColor, ServiceLog};

}  // namespace

const sonavi_vis_services* VisServiceEntry()
{
    return &gServices;
}

// The four stores are separate, so a plug-in reading between them may get some old and some new
// colours.
void SetVisSkinColors(uint32_t background, uint32_t bars, uint32_t peaks, uint32_t wave)
{
    gSkinColors[0] = background;
    gSkinColors[1] = bars;
    gSkinColors[2] = peaks;
    gSkinColors[3] = wave;
}
