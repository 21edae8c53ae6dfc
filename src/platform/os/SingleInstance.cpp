/*
 * Keeps one running instance per user and carries one-line messages to it from other processes of
 * the same user. PrivateRuntimeFolder picks the folder that both the lock file and the socket live
 * in. A start calls InstanceLock::Acquire there, and only the holder then calls
 * InstanceServer::Listen; a start that finds the lock held reaches the holder with
 * SendInstanceMessage instead. Lines go through EncodeInstanceMessage and DecodeInstanceMessage.
 * The server checks the peer's uid, caps the line length, aborts idle peers, answers with
 * OnMessage's result and then closes the connection.
 */
#include "platform/os/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "platform/log/Log.h"

namespace os {

namespace {

// A line longer than this is no message of ours.
constexpr qint64 kMaxLine = 256;
// Longest registered-message name DecodeInstanceMessage accepts; a longer head is refused.
constexpr size_t kMaxName = 64;
// A peer that connects and says nothing is dropped after this long.
constexpr int kPeerIdleMs = 10000;

// Yields "what: reason"; callers pass errno taken right after the failing call, before another
// call can change it.
std::string ErrnoText(const std::string& what, int err)
{
    return what + ": " + ::strerror(err);
}

// True when path is a real folder of ours that no one else may enter.
bool IsPrivateFolder(const std::string& path, std::string& why)
{
    // lstat judges a symlink as itself, not its target, so a link to some other folder fails the
    // S_ISDIR test below.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        why = ErrnoText(path, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = path + " is not a folder";
        return false;
    }
    // The owner must be this process's real uid.
    if (st.st_uid != ::getuid()) {
        why = path + " belongs to another user";
        return false;
    }
    // 077 masks every group and other permission bit: mode 0755 leaves 055 and is refused, while
    // mode 0700 leaves 0 and passes.
    if ((st.st_mode & 077) != 0) {
        why = path + " is open to other users";
        return false;
    }
    return true;
}

// The whole text must be one decimal integer; std::from_chars takes a leading '-' but no '+' or
// spaces, and the end check refuses trailing bytes, so "5x" and " 5" fail.
bool ParseInt64(std::string_view text, int64_t& value)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// A plain ASCII range test, so no locale can widen the accepted set.
bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool PeerIsSameUser(QLocalSocket* socket, std::string& why)
{
    // SO_PEERCRED gives the uid and pid of the process at the other end of the socket; only the
    // uid decides.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        why = ErrnoText("peer credentials", errno);
        return false;
    }
    if (cred.uid != ::getuid()) {
        why = "peer of uid " + std::to_string(cred.uid) + " (pid " + std::to_string(cred.pid) + ")";
        return false;
    }
    return true;
}

}  // namespace

namespace {

// The private folders this user made in base when the usual one was taken:
// "sonavi-<uid>-XXXXXX". Only folders of this user, closed to others, count,
// so another user cannot plant one.
std::vector<std::string> OwnSpareFolders(const std::string& base, const std::string& prefix)
{
    // The name length must be the prefix plus six characters, the six that mkdtemp puts in place
    // of "XXXXXX".
    std::vector<std::string> found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(base.c_str()), &::closedir);
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        std::string why;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            IsPrivateFolder(base + name, why))
            found.push_back(base + name);
    }
    // Sorting makes every start pick the same front() entry when several spare folders exist.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::string PrivateRuntimeFolder(std::string& error)
{
    std::string why;
    // A relative or non-private XDG_RUNTIME_DIR falls through to the temp folder without being
    // logged.
    if (const char* runtime = ::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        if (IsPrivateFolder(runtime, why)) {
            std::string folder = runtime;
            // The trailing '/' lets callers append a file name directly.
            if (folder.back() != '/')
                folder += '/';
            return folder;
        }
    }
    const char* tmp = ::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    if (base.back() != '/')
        base += '/';
    const std::string name = "sonavi-" + std::to_string(::getuid());
    const std::string folder = base + name;
    // EEXIST is accepted because an existing folder is checked by IsPrivateFolder next rather than
    // taken as it stands.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = ErrnoText(folder, errno);
        return {};
    }
    // Someone may have made the folder first, in a shared /tmp. Then a spare
    // folder of ours with a random name takes its place; every later start
    // finds the same one, so the guard still holds.
    if (IsPrivateFolder(folder, why))
        return folder + '/';
    logging::Error("Single-instance folder not used: " + why);
    const std::string prefix = name + "-";
    std::vector<std::string> spares = OwnSpareFolders(base, prefix);
    if (spares.empty()) {
        // mkdtemp makes the folder with mode 0700 and writes the random suffix into pattern in
        // place, so pattern then holds the real path.
        std::string pattern = base + prefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error = why + "; " + ErrnoText(pattern, errno);
            return {};
        }
        spares.push_back(pattern);
    }
    logging::NameValue("Single-instance folder", spares.front());
    return spares.front() + '/';
}

InstanceLock::~InstanceLock()
{
    Unlock();
}

InstanceLock::Result InstanceLock::Acquire(const std::string& folder, const std::string& name, std::string& error)
{
    // Drops any lock this object already holds before it tries the new path.
    Unlock();
    const std::string path = folder + name + ".lock";
    // O_NOFOLLOW refuses a symlink planted at the lock path. O_CLOEXEC keeps exec'd children from
    // inheriting the descriptor, and with it the lock.
    TFileHandle fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) {
        error = ErrnoText(path, errno);
        return Result::Failed;
    }
    // LOCK_NB makes this a test instead of a wait. EINTR retries, and EWOULDBLOCK means another
    // open of the file holds the lock.
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return Result::HeldElsewhere;
        error = ErrnoText(path, errno);
        return Result::Failed;
    }
    // fd_ is set only once the lock is taken, so Held() means locked.
    fd_ = std::move(fd);
    return Result::Acquired;
}

void InstanceLock::Unlock()
{
    if (fd_.Valid())
        ::flock(fd_.Get(), LOCK_UN);
    fd_.Close();
}

std::string EncodeInstanceMessage(const InstanceMessage& message)
{
    // Example: an empty Name, Number 13028, WParam 1 and LParam -2 give "#13028 1 -2\n"; Name "X"
    // with the same parameters gives "X 1 -2\n".
    std::string head = message.Name.empty() ? "#" + std::to_string(message.Number) : message.Name;
    return head + ' ' + std::to_string(message.WParam) + ' ' + std::to_string(message.LParam) + '\n';
}

bool DecodeInstanceMessage(const std::string& line, InstanceMessage& message)
{
    // Strips one trailing '\n' and splits at the first two spaces. Everything after the second
    // space must parse as LParam, so a fourth field makes the line fail.
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    const size_t first = text.find(' ');
    if (first == std::string_view::npos)
        return false;
    const size_t second = text.find(' ', first + 1);
    if (second == std::string_view::npos)
        return false;
    const std::string_view head = text.substr(0, first);
    InstanceMessage result;
    if (!ParseInt64(text.substr(first + 1, second - first - 1), result.WParam) ||
        !ParseInt64(text.substr(second + 1), result.LParam))
        return false;
    // A '#' head must hold 0..UINT32_MAX, so "#-1" and "#4294967296" are refused; any other head
    // must be 1 to kMaxName characters of [A-Za-z0-9_].
    if (!head.empty() && head.front() == '#') {
        int64_t number = 0;
        if (!ParseInt64(head.substr(1), number) || number < 0 || number > UINT32_MAX)
            return false;
        result.Number = static_cast<uint32_t>(number);
    } else {
        if (head.empty() || head.size() > kMaxName)
            return false;
        for (char c : head)
            if (!IsNameChar(c))
                return false;
        result.Name = std::string(head);
    }
    // message is written only on success and is left untouched by every false return.
    message = std::move(result);
    return true;
}

// server_ is a child of this object and is freed with it.
InstanceServer::InstanceServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this))
{
    // The folder is private already; the socket's own mode is a second fence.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] { AcceptPending(); });
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::Listen(const std::string& folder, const std::string& name, std::string& error)
{
    const QString path = QString::fromStdString(folder + name);
    // Only the lock holder gets here, so a socket file left behind is stale.
    QLocalServer::removeServer(path);
    // listen() runs after removeServer so that it does not fail on the old file.
    if (!server_->listen(path)) {
        error = folder + name + ": " + server_->errorString().toStdString();
        return false;
    }
    return true;
}

std::string InstanceServer::SocketPath() const
{
    return server_->fullServerName().toStdString();
}

void InstanceServer::AcceptPending()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        std::string why;
        // A peer of another uid is dropped before any byte is read from it.
        if (!PeerIsSameUser(socket, why)) {
            Refuse(socket, why);
            continue;
        }
        // A socket that disconnects deletes itself, so the server keeps no list of sockets.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrom(socket); });
        // The socket is the timer's context, so the timer does not fire once the socket is gone;
        // otherwise it aborts the peer kPeerIdleMs after accept.
        QTimer::singleShot(kPeerIdleMs, socket, [socket] { socket->abort(); });
        // Reads at once, since a whole line may have arrived before the readyRead connection
        // existed.
        ReadFrom(socket);
    }
}

void InstanceServer::ReadFrom(QLocalSocket* socket)
{
    // Waits for a full line. Example: 257 bytes with no '\n' exceed kMaxLine and the peer is
    // refused, while 100 bytes just wait for more.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLine)
            Refuse(socket, "message too long");
        return;
    }
    const QByteArray line = socket->readLine(kMaxLine + 1);
    InstanceMessage message;
    if (!DecodeInstanceMessage(line.toStdString(), message)) {
        Refuse(socket, "malformed message");
        return;
    }
    // Without an OnMessage handler the answer is 0.
    const int64_t answer = OnMessage ? OnMessage(message) : 0;
    // The sender may have given up already; that is its business.
    socket->write(QByteArray::number(static_cast<qlonglong>(answer)) + '\n');
    socket->flush();
    // Each connection carries one message; disconnecting fires disconnected, which deletes the
    // socket.
    socket->disconnectFromServer();
}

void InstanceServer::Refuse(QLocalSocket* socket, const std::string& reason)
{
    if (OnRefused)
        OnRefused(reason);
    socket->abort();
    // abort() drops the connection at once, and deleteLater frees the socket after the current
    // event.
    socket->deleteLater();
}

SendResult SendInstanceMessage(const std::string& folder, const std::string& name, const InstanceMessage& message,
                               int timeoutMs, int64_t* answer)
{
    // One deadline covers both the connect and the wait for the answer; each wait gets only what
    // remains of it.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(folder + name));
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        switch (socket.error()) {
        // No server, or a refused connection, means no instance is listening, for example when
        // only a socket file is left.
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
            return SendResult::NoListener;
        case QLocalSocket::SocketTimeoutError:
            return SendResult::TimedOut;
        default:
            return SendResult::Failed;
        }
    }
    socket.write(QByteArray::fromStdString(EncodeInstanceMessage(message)));
    // Loops until a full answer line is in, rechecking the deadline on each pass.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired())
            return SendResult::TimedOut;
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return socket.error() == QLocalSocket::SocketTimeoutError ? SendResult::TimedOut : SendResult::Failed;
    }
    int64_t value = 0;
    // The answer is trimmed of its newline and must be a whole integer; *answer is written only on
    // Delivered.
    if (!ParseInt64(socket.readLine(kMaxLine).trimmed().toStdString(), value))
        return SendResult::Failed;
    if (answer)
        *answer = value;
    return SendResult::Delivered;
}

}  // namespace os
