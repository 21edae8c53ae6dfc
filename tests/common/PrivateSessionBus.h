#pragma once
// A D-Bus session bus of the test's own (dbus-daemon --session), so tests
// never meet the desktop's bus or each other. Child processes reach it
// with DBUS_SESSION_BUS_ADDRESS set to Address(); the test process
// through Connection().
#include <QDBusConnection>
#include <QStandardPaths>
#include <QString>

#include "tests/common/TestSupport.h"

namespace test_support {

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus()
    {
        if (!name_.isEmpty())
            QDBusConnection::disconnectFromBus(name_);
    }

    static bool Available() { return !QStandardPaths::findExecutable("dbus-daemon").isEmpty(); }

    // Starts the daemon and reads the address it prints (it prints at once).
    // Not through QProcess: Qt starts children with a vfork-style clone
    // that shares the test's memory, which ThreadSanitizer cannot follow
    // (it loses the test thread's locking from then on).
    bool Start()
    {
        if (!daemon_.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"}, 5s))
            return false;
        address_ = QString::fromStdString(daemon_.FirstLine()).trimmed();
        name_ = "private-session-bus";
        return Connection().isConnected();
    }

    QDBusConnection Connection() const { return QDBusConnection::connectToBus(address_, name_); }
    const QString& Address() const { return address_; }

private:
    ChildProcess daemon_;
    QString address_;
    QString name_;
};

}  // namespace test_support
