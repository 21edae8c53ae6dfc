/*
 * Sends every log line through one process-wide spdlog logger whose distributing sink first feeds
 * a ring buffer of the last kEarlyLines formatted lines, and stderr when SONAVI_LOG is "stderr".
 * Open creates the folder, starts a rotating file, copies the buffered lines into it and then
 * replaces the ring buffer by the file sink. The mutex guards only the file sink and the
 * remembered paths; writes go through spdlog's _mt sinks. InstallCrashHandler uses the folder that
 * Open recorded to prepare crash.log and hook the fatal signals.
 */
#include "platform/log/Log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/rtl/CodePage.h"

namespace logging {
namespace {

constexpr size_t kEarlyLines = 256;
constexpr size_t kFileSize = 2 * 1024 * 1024;
constexpr size_t kFileCount = 3;

class Logger {
public:
    static Logger& Instance()
    {
        // A function-local static is built on first use, so logging works before Open.
        static Logger instance;
        return instance;
    }

    void Write(spdlog::level::level_enum level, std::string_view cpText)
    {
        // The text goes in as a "{}" argument, so braces in it are never read as format fields.
        logger_->log(level, "{}", AnsiToUtf8(std::string(cpText)));
    }

    bool Open(const std::string& folder, const std::string& baseName)
    {
        std::lock_guard lock(mutex_);
        // A second Open keeps the first file, whatever folder it names.
        if (file_)
            return true;
        std::error_code ec;
        const std::filesystem::path dir(AnsiToOsPath(folder));
        // Errors are ignored here; an unusable folder shows up as the sink's exception below.
        std::filesystem::create_directories(dir, ec);
        const auto path = dir / (AnsiToOsPath(baseName) + ".log");
        try {
            file_ = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), kFileSize, kFileCount);
        } catch (const spdlog::spdlog_ex& e) {
            logger_->error("cannot open log file {}: {}", path.string(), e.what());
            return false;
        }
        file_->set_pattern(kPattern);
        // Lines written before the folder was known go first, straight into the
        // file: the sink only takes records, not formatted lines.
        std::string early;
        // The ring buffer's pattern ends in "\n", so its lines join into file text as they are.
        for (const auto& line : early_->last_formatted())
            early += line;
        if (!early.empty()) {
            if (FILE* f = std::fopen(path.c_str(), "a")) {
                std::fwrite(early.data(), 1, early.size(), f);
                std::fclose(f);
            }
        }
        // The file sink is added before the buffer is removed, so each line reaches at least one
        // of them.
        dist_->add_sink(file_);
        dist_->remove_sink(early_);
        path_ = path.string();
        folder_ = dir.string();
        return true;
    }

    std::string FilePath()
    {
        std::lock_guard lock(mutex_);
        return path_;
    }
    std::string Folder()
    {
        std::lock_guard lock(mutex_);
        return folder_;
    }
    void Flush() { logger_->flush(); }

private:
    static constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e [%t] %l: %v";

    Logger()
    {
        dist_ = std::make_shared<spdlog::sinks::dist_sink_mt>();
        early_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kEarlyLines);
        early_->set_pattern(std::string(kPattern) + "\n");
        dist_->add_sink(early_);
        const char* env = std::getenv("SONAVI_LOG");
        if (env && std::strcmp(env, "stderr") == 0) {
            auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
            err->set_pattern(kPattern);
            dist_->add_sink(err);
        }
        logger_ = std::make_shared<spdlog::logger>("sonavi", dist_);
        // Trace lets every level through to the sinks.
        logger_->set_level(spdlog::level::trace);
        // Every line reaches the file as it is written: a killed process loses none.
        logger_->flush_on(spdlog::level::trace);
    }

    std::mutex mutex_;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> early_;
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file_;
    std::shared_ptr<spdlog::logger> logger_;
    std::string path_;
    std::string folder_;
};

// Opened before any crash so that the handler needs no allocation.
int g_crashFd = -1;

void OnFatalSignal(int sig)
{
    // Only stack storage and a static buffer here: write and backtrace_symbols_fd work on a
    // descriptor without malloc.
    static const char header[] = "\n*** fatal signal, backtrace follows ***\n";
    void* frames[64];
    const int n = backtrace(frames, 64);
    for (int fd : {g_crashFd, STDERR_FILENO}) {
        if (fd < 0)
            continue;
        (void)!write(fd, header, sizeof header - 1);
        backtrace_symbols_fd(frames, n, fd);
    }
    // Restoring the default and re-raising ends the process by the original signal, with its usual
    // exit status or core.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void Error(std::string_view text)
{
    Logger::Instance().Write(spdlog::level::err, text);
}
void Message(std::string_view text)
{
    Logger::Instance().Write(spdlog::level::info, text);
}

void NameValue(std::string_view name, std::string_view value)
{
    std::string line;
    line.reserve(name.size() + value.size() + 6);
    // e.g. name "url" and value "x" give "url = 'x'".
    line.append(name).append(" = '").append(value).append("'");
    Logger::Instance().Write(spdlog::level::info, line);
}

bool Open(const std::string& folder, const std::string& baseName)
{
    return Logger::Instance().Open(folder, baseName);
}

std::string FilePath()
{
    return Logger::Instance().FilePath();
}

void Flush()
{
    Logger::Instance().Flush();
}

void InstallCrashHandler()
{
    const std::string folder = Logger::Instance().Folder();
    // Before Open the folder is empty and only stderr gets the backtrace; the fd check makes
    // repeated calls open the file once.
    if (!folder.empty() && g_crashFd < 0) {
        // O_CLOEXEC keeps the descriptor out of started programs; 0600 limits the file to its
        // owner.
        g_crashFd = ::open((folder + "/crash.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    // Loads libgcc's unwinder now; backtrace() may allocate on its first call.
    void* warm[1];
    backtrace(warm, 1);
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    // The handler runs once per signal; a second fault inside it gets the default action.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(sig, &sa, nullptr);
}

}  // namespace logging
