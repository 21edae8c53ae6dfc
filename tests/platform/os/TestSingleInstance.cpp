/*
 * Tests the single-instance machinery: a per-folder lock file that only one process may hold under
 * a given name, the choice of a private runtime folder, the one-line text form of instance
 * messages, and the local socket that carries a message to the running instance and brings its
 * answer back. Lock tests fork children so that the second holder is really another process.
 * Channel tests send from a worker thread while the main thread pumps the Qt event loop that the
 * server relies on. Helpers give each test a short scratch folder and restore any environment
 * variable they change.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalServer>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/os/SingleInstance.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Function-local statics build the QCoreApplication once, on the first call, and keep it alive to
// process exit; argc and argv are static too, because QCoreApplication needs them to stay valid
// for its whole life.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "test_platform_ipc";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until done() or the deadline.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Each pass handles pending events for at most 20 ms, so done() is checked again often and
        // the deadline is overshot by little.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A private scratch folder (mode 0700), removed afterwards. Short, because
// a socket path must fit in 108 bytes.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp rewrites the XXXXXX in place and creates the folder with mode 0700, so the
        // template must be a writable array rather than a literal.
        char tmpl[] = "/tmp/sit-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    // The library calls take a folder with a trailing slash and append their own file name, e.g.
    // "/tmp/sit-ab12cd/" + "Larkspur.lock".
    std::string Slash() const { return path_ + "/"; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class EnvVar {
public:
    // Overrides a variable for one scope: it remembers whether the variable existed and its old
    // value, and a null value unsets it. name_ keeps only the pointer, so the name must outlive
    // the object, as the literals used here do.
    EnvVar(const char* name, const char* value) : name_(name)
    {
        if (const char* old = ::getenv(name))
            old_ = old, had_ = true;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvVar() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Exit code of a forked child that runs body, or -1 on a signal.
int InChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    ScratchFolder dir;
    std::string error;
    os::InstanceLock first;
    ASSERT_EQ(first.Acquire(dir.Slash(), "Larkspur", error), os::InstanceLock::Result::Acquired) << error;
    // Another process, as a second start would be.
    EXPECT_EQ(InChild([&] {
                  os::InstanceLock other;
                  std::string e;
                  return static_cast<int>(other.Acquire(dir.Slash(), "Larkspur", e));
              }),
              static_cast<int>(os::InstanceLock::Result::HeldElsewhere));
    // Another name is another guard.
    os::InstanceLock unrelated;
    EXPECT_EQ(unrelated.Acquire(dir.Slash(), "Other", error), os::InstanceLock::Result::Acquired);

    // Moving hands the hold to the new object and leaves the source not held. After Unlock, a
    // fresh lock in this process gets the name again.
    os::InstanceLock moved = std::move(first);
    EXPECT_TRUE(moved.Held());
    EXPECT_FALSE(first.Held());
    moved.Unlock();
    os::InstanceLock again;
    EXPECT_EQ(again.Acquire(dir.Slash(), "Larkspur", error), os::InstanceLock::Result::Acquired);
}

TEST(InstanceLock, HolderKilledWithSigkillLeavesNoStaleLock)
{
    ScratchFolder dir;
    int ready[2];
    // The pipe tells the parent when the child holds the lock. The parent closes its write end
    // first, so if the child dies before writing, read returns 0 and the ASSERT fails instead of
    // blocking.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Waits to be killed; a test that dies first takes it along.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        os::InstanceLock lock;
        std::string e;
        const char ok = lock.Acquire(dir.Slash(), "Larkspur", e) == os::InstanceLock::Result::Acquired ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        // pause in a loop keeps the child alive and holding the lock until SIGKILL arrives.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');
    std::string error;
    os::InstanceLock mine;
    // The same object is reused below after this refusal, which shows that a failed Acquire leaves
    // it usable.
    EXPECT_EQ(mine.Acquire(dir.Slash(), "Larkspur", error), os::InstanceLock::Result::HeldElsewhere);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The lock file is still there; only its lock is gone.
    EXPECT_TRUE(fs::exists(dir.Slash() + "Larkspur.lock"));
    // Once the killed child has been reaped, its lock is gone although the file remains, and the
    // retry succeeds.
    EXPECT_EQ(mine.Acquire(dir.Slash(), "Larkspur", error), os::InstanceLock::Result::Acquired) << error;
}

TEST(InstanceLock, FolderThatCannotHoldTheFileFails)
{
    std::string error;
    os::InstanceLock lock;
    // Failure is reported with an error that names the full lock path it tried.
    EXPECT_EQ(lock.Acquire("/nonexistent-sonavi-folder/", "Larkspur", error), os::InstanceLock::Result::Failed);
    EXPECT_NE(error.find("/nonexistent-sonavi-folder/Larkspur.lock"), std::string::npos) << error;
}

TEST(PrivateRuntimeFolder, UsesOnlyAFolderNoOneElseMayEnter)
{
    ScratchFolder runtime;
    ScratchFolder tmp;
    // For uid 1000 this is "<tmp>/sonavi-1000/", with the trailing slash the library returns.
    const std::string fallback = tmp.Path() + "/sonavi-" + std::to_string(::getuid()) + "/";
    EnvVar tmpdir("TMPDIR", tmp.Path().c_str());
    std::string error;
    {
        EnvVar xdg("XDG_RUNTIME_DIR", runtime.Path().c_str());
        // The runtime folder came from mkdtemp, so it is mode 0700 and is used as given. Once
        // opened to 0755 it is passed over for the TMPDIR fallback.
        EXPECT_EQ(os::PrivateRuntimeFolder(error), runtime.Slash());
        ::chmod(runtime.Path().c_str(), 0755);
        EXPECT_EQ(os::PrivateRuntimeFolder(error), fallback) << "a runtime folder open to others is not used";
    }
    {
        EnvVar xdg("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ(os::PrivateRuntimeFolder(error), fallback);
        struct stat st {};
        ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
        // The fallback is created private, 0700, when no runtime folder is set.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// Another user (or a careless one) made the fallback folder first: the
// guard moves to a private folder of ours that every later start finds,
// so a second instance still meets the first.
TEST(PrivateRuntimeFolder, ATakenFallbackFolderGivesWayToAPrivateOneThatLaterStartsShare)
{
    ScratchFolder tmp;
    EnvVar tmpdir("TMPDIR", tmp.Path().c_str());
    EnvVar xdg("XDG_RUNTIME_DIR", nullptr);
    const std::string taken = tmp.Path() + "/sonavi-" + std::to_string(::getuid());
    // The chmod is needed because mkdir's mode is reduced by the umask; 0777 makes the folder open
    // to others.
    ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
    // A look-alike planted by someone else is not taken either.
    const std::string planted = taken + "-AAAAAA";
    // Named like a folder the library might create under the taken name, but open to all, so it
    // must not be adopted.
    ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);

    std::string error;
    const std::string first = os::PrivateRuntimeFolder(error);
    ASSERT_FALSE(first.empty()) << error;
    // The result lies beside the taken folder, with a "-" suffix, and is private and ours. A
    // second call returns the same path.
    EXPECT_EQ(first.rfind(taken + "-", 0), 0u) << first;
    EXPECT_NE(first, planted + "/");
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(os::PrivateRuntimeFolder(error), first) << "a second start must find the first one's folder";

    // The guard works there.
    os::InstanceLock one, two;
    EXPECT_EQ(one.Acquire(first, "Larkspur", error), os::InstanceLock::Result::Acquired) << error;
    // The folder is looked up afresh, as a later start would do, and it meets the first lock.
    EXPECT_EQ(two.Acquire(os::PrivateRuntimeFolder(error), "Larkspur", error), os::InstanceLock::Result::HeldElsewhere);

    // Only root can chown to another uid. A closed folder owned by someone else is still refused,
    // so the lookup keeps returning first.
    if (::getuid() == 0) {
        // Owned by someone else but closed: still not ours.
        ASSERT_EQ(::chmod(taken.c_str(), 0700), 0);
        ASSERT_EQ(::chown(taken.c_str(), 12345, 12345), 0);
        EXPECT_EQ(os::PrivateRuntimeFolder(error), first);
    }
}

TEST(InstanceMessage, WireFormRoundTripsAndRejectsHostileLines)
{
    // A named message has a name and two parameters. A numbered one has an empty name and is
    // written as "#number wparam lparam\n"; 9000000000 round-trips, so LParam is wider than 32
    // bits.
    os::InstanceMessage named{"ProgramReShowWindow", 0, 0, 0};
    os::InstanceMessage numbered{"", 13028, -5, 9000000000};
    for (const os::InstanceMessage& m : {named, numbered}) {
        os::InstanceMessage back;
        ASSERT_TRUE(os::DecodeInstanceMessage(os::EncodeInstanceMessage(m), back));
        EXPECT_EQ(back.Name, m.Name);
        EXPECT_EQ(back.Number, m.Number);
        EXPECT_EQ(back.WParam, m.WParam);
        EXPECT_EQ(back.LParam, m.LParam);
    }
    EXPECT_EQ(os::EncodeInstanceMessage(numbered), "#13028 -5 9000000000\n");

    // Each line must fail to decode: exactly two parameters are required, the number must fit 32
    // unsigned bits (4294967296 is 2^32), and names allow no '/'.
    const char* const hostile[] = {
        "",                                              // nothing
        "ProgramReShowWindow\n",                         // no parameters
        "ProgramReShowWindow 0\n",                       // one parameter
        "ProgramReShowWindow 0 0 0\n",                   // one too many
        "ProgramReShowWindow x 0\n",                     // not a number
        "ProgramReShowWindow 0 99999999999999999999\n",  // out of range
        "Program/ReShow 0 0\n",                          // not a name
        "#-1 0 0\n",                                     // negative message number
        "#4294967296 0 0\n",                             // past 32 bits
        "# 0 0\n",                                       // number missing
        " 0 0\n",                                        // name missing
    };
    for (const char* line : hostile) {
        os::InstanceMessage m;
        EXPECT_FALSE(os::DecodeInstanceMessage(line, m)) << line;
    }
    os::InstanceMessage m;
    // The name limit is 64 bytes: 64 decodes and 65 does not.
    EXPECT_FALSE(os::DecodeInstanceMessage(std::string(65, 'A') + " 0 0\n", m)) << "name too long";
    EXPECT_TRUE(os::DecodeInstanceMessage(std::string(64, 'A') + " 0 0\n", m));
}

class InstanceChannel : public ::testing::Test {
protected:
    // A QCoreApplication must exist before any server or QLocalServer is built. Each test gets its
    // own ScratchFolder, so socket paths never clash.
    void SetUp() override { App(); }

    // Sends from another thread, as the main thread runs the server's loop.
    os::SendResult SendFromThread(const os::InstanceMessage& message, int timeoutMs, int64_t* answer)
    {
        auto result = std::async(std::launch::async, [&] {
            return os::SendInstanceMessage(dir.Slash(), "TfmLarkspur", message, timeoutMs, answer);
        });
        // The server answers only while the main thread processes events, so the main thread pumps
        // until the worker's send finishes, for at most 20 s.
        PumpUntil([&] { return result.wait_for(0ms) == std::future_status::ready; }, 20s);
        return result.get();
    }

    ScratchFolder dir;
};

TEST_F(InstanceChannel, MessageReachesTheListenerAndItsAnswerComesBack)
{
    os::InstanceServer server;
    std::string error;
    ASSERT_TRUE(server.Listen(dir.Slash(), "TfmLarkspur", error)) << error;
    std::vector<os::InstanceMessage> seen;
    server.OnMessage = [&](const os::InstanceMessage& m) {
        seen.push_back(m);
        // OnMessage's return value is the answer sent back: 42 for a named message and 7 for a
        // numbered one, so each answer can be traced to its message.
        return m.Name.empty() ? 7 : 42;
    };
    // Not world-accessible.
    struct stat st {};
    ASSERT_EQ(::stat(server.SocketPath().c_str(), &st), 0);
    // No group or other permission bits on the socket.
    EXPECT_EQ(st.st_mode & 0077, 0u);

    int64_t answer = 0;
    EXPECT_EQ(SendFromThread({"ProgramReShowWindow", 0, 0, 0}, 10000, &answer), os::SendResult::Delivered);
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(SendFromThread({"", 13028, 1, 2}, 10000, &answer), os::SendResult::Delivered);
    EXPECT_EQ(answer, 7);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Name, "ProgramReShowWindow");
    EXPECT_EQ(seen[1].Number, 13028u);
    EXPECT_EQ(seen[1].LParam, 2);
}

TEST_F(InstanceChannel, StaleSocketOfADeadInstanceIsReplaced)
{
    // A listener that died without cleaning up leaves its socket file.
    const std::string path = dir.Slash() + "TfmLarkspur";
    // Binding and then closing leaves a socket file that no one listens on, so a sender gets
    // NoListener. Listen must then take over the same path.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(SendFromThread({"ProgramReShowWindow", 0, 0, 0}, 2000, nullptr), os::SendResult::NoListener);

    os::InstanceServer server;
    std::string error;
    ASSERT_TRUE(server.Listen(dir.Slash(), "TfmLarkspur", error)) << error;
    bool reached = false;
    // The comma expression sets reached and returns 0 as the answer.
    server.OnMessage = [&](const os::InstanceMessage&) { return reached = true, 0; };
    EXPECT_EQ(SendFromThread({"ProgramReShowWindow", 0, 0, 0}, 10000, nullptr), os::SendResult::Delivered);
    EXPECT_TRUE(reached);
}

TEST_F(InstanceChannel, SilentListenerMakesTheSenderGiveUpAtItsTimeOut)
{
    // Accepts but never answers: a hung first instance.
    QLocalServer hung;
    // A plain QLocalServer accepts connections but never reads or replies, so the sender must time
    // out on its own.
    ASSERT_TRUE(hung.listen(QString::fromStdString(dir.Slash() + "TfmLarkspur")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendFromThread({"ProgramReShowWindow", 0, 0, 0}, 500, nullptr), os::SendResult::TimedOut);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound is just under the 500 ms timeout; the upper one leaves room for a slow
    // machine.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 5s);
}

TEST_F(InstanceChannel, MalformedOrOverlongMessagesAreDropped)
{
    os::InstanceServer server;
    std::string error;
    ASSERT_TRUE(server.Listen(dir.Slash(), "TfmLarkspur", error)) << error;
    int delivered = 0;
    std::vector<std::string> refused;
    server.OnMessage = [&](const os::InstanceMessage&) { return ++delivered, 0; };
    server.OnRefused = [&](const std::string& why) { refused.push_back(why); };
    // "junk\n" is a complete but undecodable line; 4096 'A' with no newline is over the length
    // limit. The OnRefused reasons are expected in that order.
    for (const std::string& payload : {std::string("junk\n"), std::string(4096, 'A')}) {
        auto peer = std::async(std::launch::async, [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ::strncpy(addr.sun_path, server.SocketPath().c_str(), sizeof addr.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                return -2;
            (void)!::write(fd, payload.data(), payload.size());
            char c;
            // read returns 0 on hang-up or -1 on error, and both count as no answer.
            const ssize_t n = ::read(fd, &c, 1);  // the server hangs up without an answer
            ::close(fd);
            return static_cast<int>(n);
        });
        PumpUntil([&] { return peer.wait_for(0ms) == std::future_status::ready; }, 10s);
        EXPECT_LE(peer.get(), 0) << "no answer for a bad message";
    }
    EXPECT_EQ(delivered, 0);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0], "malformed message");
    EXPECT_EQ(refused[1], "message too long");
}

TEST_F(InstanceChannel, PeerOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another uid";
    os::InstanceServer server;
    std::string error;
    ASSERT_TRUE(server.Listen(dir.Slash(), "TfmLarkspur", error)) << error;
    // Open both fences the file system gives, so that only the peer check
    // stands between the other user and the window.
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(server.SocketPath().c_str(), 0777);
    int delivered = 0;
    std::string refused;
    server.OnMessage = [&](const os::InstanceMessage&) { return ++delivered, 0; };
    server.OnRefused = [&](const std::string& why) { refused = why; };
    const std::string path = server.SocketPath();
    // The fork and wait run on a worker thread, because waitpid blocks while the main thread must
    // pump events for the server.
    auto child = std::async(std::launch::async, [&] {
        return InChild([&] {
            // setgid must come first: after setuid drops root, the process can no longer change
            // its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 10;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                return 11;
            const char line[] = "ProgramReShowWindow 0 0\n";
            // A write that fails means the server has already closed the connection, which also
            // counts as refused.
            if (::write(fd, line, sizeof line - 1) < 0)
                return 0;  // already dropped
            char c;
            return ::read(fd, &c, 1) > 0 ? 12 : 0;
        });
    });
    PumpUntil([&] { return child.wait_for(0ms) == std::future_status::ready; }, 10s);
    EXPECT_EQ(child.get(), 0) << "10: could not switch uid, 11: could not connect, 12: got an answer";
    EXPECT_EQ(delivered, 0);
    EXPECT_NE(refused.find("peer of uid 65534"), std::string::npos) << refused;
}

}  // namespace
