/*
 * Subscribes to the login manager's sleep signal over D-Bus and turns its resume half into
 * didWake. The factory hands out a source only once the subscription stands, and the source ends
 * it on destruction.
 */
#include "coordinator/watching/wake_source.hpp"

namespace vaderuzuze {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");

class LoginManagerWakeSource final : public WakeSource {
    Q_OBJECT

public:
    explicit LoginManagerWakeSource(QDBusConnection bus) : bus_(std::move(bus)) {}

    bool subscribe() {
        // The slot is looked up by this text at run time, so it must match the slot's name and
        // parameter type.
        return bus_.connect(kService, kPath, kInterface, kSignal, this,
                            SLOT(prepareForSleep(bool)));
    }

    ~LoginManagerWakeSource() override {
        bus_.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
    }

private slots:
    void prepareForSleep(bool suspending) {
        // One sleep brings two signals, true before it and false after it; only the second is a
        // wake.
        if (!suspending) emit didWake();
    }

private:
    QDBusConnection bus_;
};

}  // namespace

std::unique_ptr<WakeSource> makeLoginManagerWakeSource(QDBusConnection bus) {
    if (!bus.isConnected()) return nullptr;
    auto source = std::make_unique<LoginManagerWakeSource>(std::move(bus));
    if (!source->subscribe()) return nullptr;
    return source;
}

}  // namespace vaderuzuze

#include "wake_source.moc"
