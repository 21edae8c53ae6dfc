#pragma once
// Visualisation plug-ins (include/sonavi/vis.h): reading a plug-in's header,
// and running one of its modules on a thread of its own, fed from a sample
// tap. Nothing here waits for the run's thread: a run ends by itself after
// Quit, and the next run of the same library starts once it has.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TSampleTap;

// The header of a plug-in: its description and the descriptions of its
// modules (at most 8). Empty modules when it could not be read; error says
// why.
struct TVisHeader {
    std::string description;
    std::vector<std::string> modules;
    std::string error;
    bool Ok() const { return error.empty() && !modules.empty(); }
};
TVisHeader LoadVisHeader(const std::string& path);

struct TVisFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4, rows top down
    uint64_t serial = 0;        // counts frames rendered by the run
};

class TVisRun : public std::enable_shared_from_this<TVisRun> {
public:
    // The plug-in's host requests (wparam, lparam); answers the request's value.
    using TRequest = std::function<intptr_t(intptr_t wparam, intptr_t lparam)>;
    enum class TState { Starting, Running, Failed, Ended };

    // Loads the library at path, takes module `module`, and on a new thread
    // runs init, then render every latency_ms with the tap's data at the
    // module's delay, then quit. `previous` (may be null) is waited for on
    // that thread before the library is touched.
    static std::shared_ptr<TVisRun> Start(const std::string& path, int module, std::shared_ptr<TSampleTap> tap,
                                          int width, int height, TRequest request, std::shared_ptr<TVisRun> previous);
    ~TVisRun();

    // Asks the run to end; returns at once.
    void Quit();
    TState State() const { return state_.load(); }
    bool Finished() const { return state_ == TState::Failed || state_ == TState::Ended; }
    // Waits for the run's thread to finish (tests, shutdown); false on time-out.
    bool WaitFinished(int timeoutMs) const;
    // The newest frame when it is newer than `frame`.
    bool TakeFrame(TVisFrame& frame) const;
    // Data handed to the module by the last render (tests).
    struct TFed {
        int sampleRate = 0;
        uint8_t spectrum[2][576];
        uint8_t waveform[2][576];
        uint64_t serial = 0;
    };
    TFed LastFed() const;

private:
    TVisRun() = default;
    void Run(std::shared_ptr<TVisRun> previous);

    std::string path_;
    int module_ = 0;
    std::shared_ptr<TSampleTap> tap_;
    TRequest request_;
    std::atomic<TState> state_{TState::Starting};
    std::atomic<bool> quit_{false};
    mutable std::mutex lock_;
    mutable std::mutex finishLock_;
    mutable std::condition_variable finished_;
    TVisFrame frame_;
    TFed fed_{};

    friend intptr_t VisRequestThunk(void* context, intptr_t wparam, intptr_t lparam);
};

// The service entry handed to plug-ins that ask their host for it
// (request 3025): the skin's colours (0xAARRGGBB by colour role) and the
// log. One per process; the colours may be set at any time.
struct sonavi_vis_services;
const sonavi_vis_services* VisServiceEntry();
void SetVisSkinColors(uint32_t background, uint32_t bars, uint32_t peaks, uint32_t wave);
