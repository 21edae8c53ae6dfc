#pragma once
// A D-Bus session bus of the test's own (dbus-daemon --session), so tests
// never meet the desktop's bus or each other. Child processes reach it
// through Environment(); the test process through Connection().
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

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
        daemon_.kill();
        daemon_.waitForFinished(2000);
    }

    static bool Available() { return !QStandardPaths::findExecutable("dbus-daemon").isEmpty(); }

    // Starts the daemon and reads the address it prints (it prints at once).
    bool Start()
    {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address"});
        if (!daemon_.waitForStarted(5000))
            return false;
        while (!daemon_.canReadLine())
            if (!daemon_.waitForReadyRead(5000))
                return false;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        name_ = "private-session-bus";
        return Connection().isConnected();
    }

    QDBusConnection Connection() const { return QDBusConnection::connectToBus(address_, name_); }
    const QString& Address() const { return address_; }
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        return env;
    }

private:
    QProcess daemon_;
    QString address_;
    QString name_;
};

}  // namespace test_support
