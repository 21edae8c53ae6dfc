#include "PlayCoreTestSupport.h"

#include <QCoreApplication>
#include <QTimer>
#include <gst/gst.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

extern char** environ;

namespace playcore_test {

using Clock = std::chrono::steady_clock;

namespace {

std::string BinDir()
{
    const char* dir = std::getenv("SONAVI_BIN_DIR");
    return dir ? dir : "bin";
}

}  // namespace

std::string TempDir()
{
    static const std::string dir = [] {
        std::string pattern = "/tmp/sonavi-playcore-XXXXXX";
        return std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    return dir;
}

bool DemoSite::Start(std::chrono::milliseconds deadline)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> args{BinDir() + "/sonavi-demo-site", "--port", "0", "--log", "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (pid_ < 0)
        return false;
    const auto end = Clock::now() + deadline;
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || read(out_, &c, 1) != 1)
            return false;
        line += c;
    }
    line.pop_back();
    address_ = line;
    return address_.rfind("http://", 0) == 0;
}

void DemoSite::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_playcore";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives for the process, as in the program
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    EnsureApplication();
    const auto end = Clock::now() + deadline;
    QTimer wake; // bounds each wait for events, so the deadline is seen
    wake.start(10);
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool MakeTone(const std::string& path, const std::string& encoder, double seconds)
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return false;
    const int buffers = static_cast<int>(seconds * 44100 / 1024 + 0.5);
    const std::string description = "audiotestsrc freq=440 volume=0.5 num-buffers=" + std::to_string(buffers) +
                                    " ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! " + encoder +
                                    " ! filesink location=\"" + path + "\"";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        if (error)
            g_error_free(error);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

std::string DeadAddress(const std::string& path)
{
    // Bind a free port and close it again: nobody listens there afterwards.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path;
}

}  // namespace playcore_test
