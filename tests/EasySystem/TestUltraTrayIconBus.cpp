// The tray icon through Qt's StatusNotifierItem support on a private D-Bus
// session bus and a private X server, with a tray watcher and a notification
// service of the test's own. They live on a thread of their own with their
// own bus connection, because Qt asks the watcher questions with blocking
// calls from the main thread.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMenu>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EasySystem/UltraTrayIcon.h"
#include "tests/common/FormsTestApp.h"
#include "tests/common/TestSupport.h"
#include "platform/rtl/QtText.h"

using namespace std::chrono_literals;

namespace {

// Bus names the test host claims: the tray watcher that items register with, and the notification
// service that receives balloons.
const QString WatcherService = "org.kde.StatusNotifierWatcher";
const QString NotificationsService = "org.freedesktop.Notifications";

// The parts of one Notify call the tests check: summary is argument 3, body 4, actions 5 and
// timeout 7.
struct TNotifyCall {
    QString Summary, Body;
    QStringList Actions;
    int Timeout = 0;
};

// What the host has seen; read from the main thread.
struct THostState {
    // Guards all three vectors, which the bus objects write on the host thread while the test
    // reads them on the main thread.
    std::mutex Lock;
    std::vector<QString> Registrations;  // every RegisterStatusNotifierItem, in order
    std::vector<QString> Items;          // registered since the watcher last started
    std::vector<TNotifyCall> Notifications;
};

// A bus object that answers introspection with its interface and hands
// every other call to Handle.
class TBusObject : public QDBusVirtualObject {
public:
    // The XML holds only the interface element; handleMessage wraps it in a node element to answer
    // Introspect.
    explicit TBusObject(QString interfaceXml) : FInterface(std::move(interfaceXml)) {}
    QString introspect(const QString&) const override { return FInterface; }
    // Returning true tells the connection that the message was handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == "Introspect")
            return connection.send(
                message.createReply("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
                                    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\"><node>" +
                                    FInterface + "</node>"));
        return Handle(message, connection);
    }

protected:
    virtual bool Handle(const QDBusMessage& message, const QDBusConnection& connection) = 0;

private:
    QString FInterface;
};

// org.kde.StatusNotifierWatcher at /StatusNotifierWatcher.
class TWatcher : public TBusObject {
public:
    // Declares the two registration methods and three read-only properties of the watcher
    // interface.
    explicit TWatcher(THostState& state)
        : TBusObject(
              "<interface name=\"org.kde.StatusNotifierWatcher\">"
              "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
              "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
              "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
              "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
              "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
              "</interface>"),
          FState(state)
    {
    }

protected:
    // Answers the two registration methods and the Properties calls Get and GetAll; anything else
    // returns false.
    bool Handle(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (member == "RegisterStatusNotifierItem") {
            QString service = message.arguments().value(0).toString();
            // An item may register with an object path in place of a bus name; then the sender's
            // unique name is recorded, so each entry is a name the host can call.
            if (service.startsWith('/'))
                service = message.service();
            {
                std::lock_guard lock(FState.Lock);
                FState.Registrations.push_back(service);
                FState.Items.push_back(service);
            }
            return connection.send(message.createReply());
        }
        if (member == "RegisterStatusNotifierHost")
            return connection.send(message.createReply());
        // Get carries the interface name first and the property name second; the value goes back
        // wrapped in a variant.
        if (member == "Get")
            return connection.send(message.createReply(
                QVariant::fromValue(QDBusVariant(Property(message.arguments().value(1).toString())))));
        if (member == "GetAll") {
            QVariantMap all;
            for (const char* name :
                 {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
                all.insert(name, Property(name));
            return connection.send(message.createReply(all));
        }
        return false;
    }

private:
    QVariant Property(const QString& name)
    {
        // A registered host and protocol version 0 are fixed answers; any other name returns the
        // current items, read under the lock.
        if (name == "IsStatusNotifierHostRegistered")
            return true;
        if (name == "ProtocolVersion")
            return 0;
        std::lock_guard lock(FState.Lock);
        return QStringList(FState.Items.begin(), FState.Items.end());
    }
    THostState& FState;
};

// org.freedesktop.Notifications at /org/freedesktop/Notifications.
class TNotifications : public TBusObject {
public:
    // Of Notify's eight inputs, the handler keeps the fourth to sixth and the eighth and answers
    // with a new id.
    explicit TNotifications(THostState& state)
        : TBusObject(
              "<interface name=\"org.freedesktop.Notifications\">"
              "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
              "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
              "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" "
              "direction=\"in\"/>"
              "<arg type=\"u\" direction=\"out\"/></method>"
              "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
              "</interface>"),
          FState(state)
    {
    }

protected:
    bool Handle(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (member == "Notify") {
            const QVariantList a = message.arguments();
            {
                std::lock_guard lock(FState.Lock);
                FState.Notifications.push_back(
                    {a.value(3).toString(), a.value(4).toString(), a.value(5).toStringList(), a.value(7).toInt()});
            }
            // The pre-increment makes ids start at 1 and rise by one for each call.
            return connection.send(message.createReply(QVariant::fromValue(++FLastId)));
        }
        if (member == "CloseNotification")
            return connection.send(message.createReply());
        if (member == "GetCapabilities")
            return connection.send(message.createReply(QStringList{"body", "actions"}));
        return false;
    }

private:
    THostState& FState;
    uint FLastId = 0;
};

// The host's thread: a bus connection of its own, the two services, and
// questions to the tray items asked from there.
class THostThread : public QThread {
public:
    // address is the private session bus, taken from dbus-daemon's first line of output.
    explicit THostThread(QString address) : FAddress(std::move(address)) {}
    THostState State;

    // Runs fn on the host's thread and waits for it while the main thread
    // keeps serving the bus.
    // The flag hands what fn wrote over to the main thread; a plain bool
    // would be read while the host thread writes it.
    bool Call(const std::function<void(QDBusConnection&)>& fn)
    {
        // done is shared so the queued lambda can still store into it after Call has timed out and
        // returned.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // FContext lives on the host thread, so the queued lambda, and fn with it, run there with
        // the host's own connection.
        QMetaObject::invokeMethod(
            FContext,
            [this, fn, done] {
                fn(*FConnection);
                done->store(true, std::memory_order_release);
            },
            Qt::QueuedConnection);
        // The main thread keeps serving its own bus while it waits; the result is false if fn has
        // not finished within 10 s.
        return PumpUntil([&] { return done->load(std::memory_order_acquire); }, 10s);
    }

    // Items is emptied before the name is claimed, so it lists only items registered with this
    // watcher; Registrations keeps the full history.
    void StartWatcher(QDBusConnection& bus)
    {
        {
            std::lock_guard lock(State.Lock);
            State.Items.clear();
        }
        bus.registerService(WatcherService);
    }
    // Giving up the name makes the watcher disappear from the bus until StartWatcher claims it
    // again.
    void StopWatcher(QDBusConnection& bus) { bus.unregisterService(WatcherService); }

    // FReady is atomic because run sets it on the host thread while SetUpTestSuite polls it on the
    // main thread.
    bool Ready() const { return FReady; }

protected:
    // The connection, context and both bus objects live in this frame, so FConnection and FContext
    // are valid only until exec returns.
    void run() override
    {
        // A named connection separate from the main thread's, so the host can answer while the
        // main thread blocks in a call.
        QDBusConnection bus = QDBusConnection::connectToBus(FAddress, "sonavi-test-tray-host");
        QObject context;
        TWatcher watcher(State);
        TNotifications notifications(State);
        bus.registerVirtualObject("/StatusNotifierWatcher", &watcher);
        bus.registerVirtualObject("/org/freedesktop/Notifications", &notifications);
        bus.registerService(NotificationsService);
        FConnection = &bus;
        FContext = &context;
        StartWatcher(bus);
        // Set only after both pointers are stored, so a caller that sees Ready can use Call.
        FReady = true;
        exec();
        bus.unregisterObject("/StatusNotifierWatcher");
        bus.unregisterObject("/org/freedesktop/Notifications");
        QDBusConnection::disconnectFromBus("sonavi-test-tray-host");
    }

private:
    QString FAddress;
    QDBusConnection* FConnection = nullptr;
    QObject* FContext = nullptr;
    std::atomic<bool> FReady = false;
};

struct TToolTip {
    QString Title;
};

// Reads one menu layout node: an id, a property map, and an array of children, each wrapped in a
// variant. Labels are collected depth first in menu order; a node without a label, such as the
// root or a separator, adds nothing.
void ReadLayout(const QDBusArgument& arg, QStringList& labels)
{
    arg.beginStructure();
    int id = 0;
    QVariantMap properties;
    arg >> id >> properties;
    if (properties.contains("label"))
        labels << properties.value("label").toString();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        ReadLayout(child.variant().value<QDBusArgument>(), labels);
    }
    arg.endArray();
    arg.endStructure();
}

// The title of an item's tool tip, read on the host's thread; empty when
// the item cannot be asked.
QString ToolTipTitle(QDBusConnection& conn, const QString& item)
{
    QDBusMessage m =
        QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
    m << QString("org.kde.StatusNotifierItem") << QString("ToolTip");
    const QDBusMessage tip = conn.call(m, QDBus::Block, 5000);
    if (tip.type() != QDBusMessage::ReplyMessage)
        return {};
    const QDBusArgument arg = tip.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title;
}

class TrayIconOnTheBus : public ::testing::Test {
protected:
    // Starts a private dbus-daemon and Xvfb; each prints its address or display number as its
    // first line. The environment is pointed at them before the application is made, because Qt
    // reads it when it starts. If either fails, every test is skipped with the reason.
    static void SetUpTestSuite()
    {
        bus = new test_support::ChildProcess;
        display = new test_support::ChildProcess;
        if (!bus->Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}) || bus->FirstLine().empty() ||
            !display->Start({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"})) {
            skipReason = "dbus-daemon or Xvfb did not start";
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->FirstLine().c_str(), 1);
        ::setenv("DISPLAY", (":" + display->FirstLine()).c_str(), 1);
        // Qt speaks StatusNotifierItem only on a real window system.
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Must come after the setenv calls so the application uses the private bus and display.
        FormsTestApplication("test_easysystem_tray_bus");
        // The host is up before the first icon makes Qt look for it.
        host = new THostThread(QString::fromStdString(bus->FirstLine()));
        host->start();
        // Waits up to 10 s for the host; the result is not checked here.
        PumpUntil([] { return host->Ready(); }, 10s);
    }
    // The servers go with the process: the X connection must outlive Qt.

    void SetUp() override
    {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
    }

    std::vector<QString> Registrations()
    {
        std::lock_guard lock(host->State.Lock);
        return host->State.Registrations;
    }
    std::vector<QString> Items()
    {
        std::lock_guard lock(host->State.Lock);
        return host->State.Items;
    }
    // The tool tip titles of the items registered with the watcher now.
    QStringList Titles()
    {
        QStringList titles;
        const auto items = Items();
        host->Call([&](QDBusConnection& conn) {
            for (const QString& item : items)
                if (const QString title = ToolTipTitle(conn, item); !title.isEmpty())
                    titles << title;
        });
        return titles;
    }

    // Static so that one set of servers and one host thread serve every test in the suite.
    static inline test_support::ChildProcess* bus = nullptr;
    static inline test_support::ChildProcess* display = nullptr;
    static inline THostThread* host = nullptr;
    static inline std::string skipReason;
};

// One icon end to end: once it is added, its tool tip title, its menu labels and a balloon are
// read back over the bus. The hint passes through ANSI conversion, so comparing in ANSI checks the
// round trip.
TEST_F(TrayIconOnTheBus, TheIconRegistersWithItsTitleAndMenuAndBalloonsBecomeNotifications)
{
    const std::string title = QStringToAnsi(QString::fromUtf8("Sonavi v2.1 Build 37 听从未听过的歌"));
    QMenu menu;
    menu.addAction(QString::fromUtf8("显示 / 隐藏程序主窗口"));
    menu.addSeparator();
    menu.addAction(QString::fromUtf8("退出(&Q)"));
    // Counting the earlier registrations lets the wait below notice this icon's, whatever earlier
    // tests left behind.
    const size_t before = Registrations().size();
    TUltraTrayIcon icon(nullptr);
    icon.SetHint(title);
    icon.SetPopupMenu(&menu);
    icon.SetEnabled(false);
    icon.SetEnabled(true);
    ASSERT_TRUE(icon.Enabled()) << "the tray host refused the icon";
    ASSERT_TRUE(PumpUntil([&] { return Registrations().size() > before; }, 10s));
    const QString item = Registrations().back();

    QString tipTitle;
    QStringList labels;
    QString error;
    // The questions run on the host thread's connection while Call keeps the main thread serving,
    // so the item, which is served by this process's main thread, can answer.
    ASSERT_TRUE(host->Call([&](QDBusConnection& conn) {
        auto get = [&](const char* property) {
            QDBusMessage m =
                QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
            m << QString("org.kde.StatusNotifierItem") << QString(property);
            return conn.call(m, QDBus::Block, 5000);
        };
        tipTitle = ToolTipTitle(conn, item);
        const QDBusMessage menuPath = get("Menu");
        const QString path =
            menuPath.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        QDBusMessage layout = QDBusMessage::createMethodCall(item, path, "com.canonical.dbusmenu", "GetLayout");
        // Parent 0, depth -1 and no property filter ask for the whole tree from the root with
        // every property; argument 0 of the reply is a revision and argument 1 is the layout.
        layout << 0 << -1 << QStringList{};
        const QDBusMessage reply = conn.call(layout, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return void(error = reply.errorMessage());
        ReadLayout(reply.arguments().value(1).value<QDBusArgument>(), labels);
    }));
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(QStringToAnsi(tipTitle), title);
    ASSERT_EQ(labels.size(), 2) << labels.join("|").toStdString();
    EXPECT_EQ(labels[0], QString::fromUtf8("显示 / 隐藏程序主窗口"));
    // Only the start of the label is checked, since the part with the & mnemonic may be exported
    // in another form.
    EXPECT_TRUE(labels[1].startsWith(QString::fromUtf8("退出"))) << labels[1].toStdString();

    // A balloon becomes a Notify call, with 10 seconds arriving as 10000 ms.
    icon.ShowBalloonHint(title, QStringToAnsi(QString::fromUtf8("刚刚重新启动 <最新> 版本")), 10, bitInfo);
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::lock_guard lock(host->State.Lock);
            return !host->State.Notifications.empty();
        },
        10s));
    // The lock is held to the end of the test because call refers into the vector.
    std::lock_guard lock(host->State.Lock);
    const TNotifyCall& call = host->State.Notifications.back();
    EXPECT_EQ(call.Timeout, 10000);
    EXPECT_EQ(QStringToAnsi(call.Summary), title);
    // The angle brackets come escaped, so the server shows them literally.
    EXPECT_EQ(call.Body, QString::fromUtf8("刚刚重新启动 &lt;最新&gt; 版本"))
        << "the text shows as given, not as markup";
}

TEST_F(TrayIconOnTheBus, WhenTheWatcherComesBackAnEnabledIconRegistersAgainAndADisabledOneDoesNot)
{
    // The disabled icon is made first, so it would hear of the watcher first.
    TUltraTrayIcon disabled(nullptr);
    disabled.SetHint("disabled");
    disabled.SetEnabled(false);
    disabled.SetEnabled(true);
    TUltraTrayIcon enabled(nullptr);
    enabled.SetHint("enabled");
    enabled.SetEnabled(false);
    enabled.SetEnabled(true);
    // Both must be registered and answering before the restart, or a missing title afterwards
    // would prove nothing.
    ASSERT_TRUE(PumpUntil([&] { return Titles().contains("enabled") && Titles().contains("disabled"); }, 10s));
    disabled.SetEnabled(false);

    // The name is given up and then claimed again; StartWatcher also empties Items, so only items
    // that register anew count below.
    ASSERT_TRUE(host->Call([](QDBusConnection& conn) { host->StopWatcher(conn); }));
    ASSERT_TRUE(host->Call([](QDBusConnection& conn) { host->StartWatcher(conn); }));
    QStringList titles;
    // titles is assigned inside the predicate, so the list checked next is the last one seen.
    ASSERT_TRUE(PumpUntil([&] { return (titles = Titles()).contains("enabled"); }, 10s))
        << "the enabled icon did not register with the new watcher";
    EXPECT_FALSE(titles.contains("disabled"));
    EXPECT_TRUE(enabled.Enabled());
    EXPECT_FALSE(disabled.Enabled());
}

}  // namespace
