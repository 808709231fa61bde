// The wake signal from the login manager, on a private message bus run by a
// real dbus-daemon.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "coordinator/watching/wake_source.hpp"
#include "event_loop.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using testing::drainPostedEvents;
using testing::runEventsUntil;

// A bus daemon of the test's own, listening in a temporary folder.
class PrivateBus {
public:
    // Returns false when the daemon is missing, doesn't start or names no address; the caller then
    // skips its test. On success the daemon is taking connections at the address read from its
    // output.
    bool start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty()) return false;
        // Without forking, the daemon stays the direct child that the destructor kills. Descriptor
        // 1 is its standard output, where the address is read from.
        daemon_.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--nopidfile"),
                                QString::fromStdString("--address=unix:path=" + (folder_ / "bus")),
                                QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(10000)) return false;
        // Output may arrive in pieces, so this waits for a whole line. A daemon that exits or
        // stays silent for ten seconds ends the wait.
        while (!daemon_.canReadLine())
            if (!daemon_.waitForReadyRead(10000)) return false;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        return !address_.isEmpty();
    }
    // The process must be gone before the members are destroyed, since the folder holding its
    // socket is removed with them.
    ~PrivateBus() {
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }

    // Qt keeps connections by name, so each party needs a name of its own to be a separate peer on
    // the bus.
    QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(address_, name); }

private:
    support::testing::TemporaryFolder folder_;
    QProcess daemon_;
    QString address_;
};

// The argument is true before a suspend and false after a resume. A successful send means only
// that the message was queued, not that it arrived.
void announceSleep(QDBusConnection& loginManager, bool suspending) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << suspending;
    ASSERT_TRUE(loginManager.send(signal));
}

TEST(WakeSourceTest, AResumeAnnouncedByTheLoginManagerIsOneWakeAndASuspendNone) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    QDBusConnection loginManager = bus.connect(QStringLiteral("login-manager"));
    ASSERT_TRUE(loginManager.isConnected());
    // Owning this name is what sets this connection apart from the stranger further down, which
    // sends the same signal.
    ASSERT_TRUE(loginManager.registerService(QStringLiteral("org.freedesktop.login1")));

    auto source = makeLoginManagerWakeSource(bus.connect(QStringLiteral("application")));
    ASSERT_TRUE(source);
    QSignalSpy wakes(source.get(), &WakeSource::didWake);

    announceSleep(loginManager, true);
    announceSleep(loginManager, false);
    // The wait ends at the first wake, so a suspend wrongly counted as well would show only in the
    // final count.
    EXPECT_TRUE(runEventsUntil([&] { return wakes.count() == 1; }, 10s));

    // Somebody else on the bus cannot pose as the login manager.
    QDBusConnection stranger = bus.connect(QStringLiteral("stranger"));
    announceSleep(stranger, false);
    announceSleep(loginManager, true);
    drainPostedEvents();
    // Nothing signals that a message was ignored, and messages travel through another process, so
    // emptying the local event queue alone would not prove it.
    testing::runEventsFor(200ms);
    EXPECT_EQ(wakes.count(), 1);

    QDBusConnection::disconnectFromBus(QStringLiteral("login-manager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("application"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

TEST(WakeSourceTest, AnUnreachableBusGivesNoSourceAndNoError) {
    // No socket exists at this path, so the connection object is returned unconnected.
    QDBusConnection dead =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("dead"));
    EXPECT_FALSE(makeLoginManagerWakeSource(dead));
    QDBusConnection::disconnectFromBus(QStringLiteral("dead"));
}

}  // namespace
}  // namespace vaderuzuze
