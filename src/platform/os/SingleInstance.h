#pragma once
// One running instance per user, and a way for other local processes of the
// same user to reach it.
//
// The guard is a lock file held with flock(): the kernel drops the lock when
// the holder dies, so a crashed instance never blocks the next start. The
// channel is a local socket in the same private folder; a message names a
// registered window message ("ProgramReShowWindow") or carries a number
// (13028), with two parameters, and the sender waits for the answer like a
// blocking send. Peers of another user are dropped, whatever the socket's
// file mode says.
//
// Main thread only: the server answers from the event loop.

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/Streams.h"

class QLocalServer;
class QLocalSocket;

namespace os {

// The folder of the lock file and the socket, UTF-8, with a trailing '/':
// $XDG_RUNTIME_DIR when it is a folder of this user that no one else may
// enter, else $TMPDIR (or /tmp) + "/sonavi-<uid>", created with mode 0700.
// When that one belongs to someone else or is open to others (logged), a
// private "sonavi-<uid>-XXXXXX" beside it (mkdtemp) is used instead, the
// same one by every later start. Empty, with error set, when no folder can
// be made.
std::string PrivateRuntimeFolder(std::string& error);

// An exclusive flock() on folder + name + ".lock"; move-only. Released by
// the destructor, or by the kernel when the process ends in any way.
class InstanceLock {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    InstanceLock() = default;
    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;
    ~InstanceLock();

    Result Acquire(const std::string& folder, const std::string& name, std::string& error);
    bool Held() const { return fd_.Valid(); }
    void Unlock();

private:
    TFileHandle fd_;
};

// One message over the channel.
struct InstanceMessage {
    std::string Name;     // a registered message's name; empty for a numbered one
    uint32_t Number = 0;  // used when Name is empty
    int64_t WParam = 0;
    int64_t LParam = 0;
};

// Listens on folder + name. A stale socket file of a dead instance is
// removed first; call only while holding the InstanceLock.
class InstanceServer : public QObject {
public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    bool Listen(const std::string& folder, const std::string& name, std::string& error);
    std::string SocketPath() const;

    // Called on the main thread for every accepted message; the result goes
    // back to the sender.
    std::function<int64_t(const InstanceMessage&)> OnMessage;
    // Told, for the log, why a peer was dropped.
    std::function<void(const std::string& reason)> OnRefused;

private:
    void AcceptPending();
    void ReadFrom(QLocalSocket* socket);
    void Refuse(QLocalSocket* socket, const std::string& reason);

    QLocalServer* server_ = nullptr;
};

enum class SendResult { Delivered, NoListener, TimedOut, Failed };

// Sends message to the instance listening on folder + name and waits up to
// timeoutMs for its answer (stored in *answer when given).
SendResult SendInstanceMessage(const std::string& folder, const std::string& name, const InstanceMessage& message,
                               int timeoutMs, int64_t* answer = nullptr);

// Wire form, one line each way: "<name-or-#number> <wparam> <lparam>\n" and
// "<answer>\n". Exposed for tests of hostile input.
std::string EncodeInstanceMessage(const InstanceMessage& message);
bool DecodeInstanceMessage(const std::string& line, InstanceMessage& message);

}  // namespace os
