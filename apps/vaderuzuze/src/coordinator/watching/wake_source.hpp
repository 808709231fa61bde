#pragma once
// Tells the coordinator that the computer woke from sleep, so that watching
// catches up with what changed meanwhile.
#include <QDBusConnection>
#include <QObject>

#include <memory>

namespace vaderuzuze {

class WakeSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // Delivered on the main thread, once per wake.
    void didWake();
};

// The login manager announces every suspend and resume with its
// PrepareForSleep signal on the system bus; a resume is PrepareForSleep
// with false. No source results (and nothing is reported) when the bus
// cannot be reached or refuses the subscription: then watching simply gets
// no wake signal.
std::unique_ptr<WakeSource> makeLoginManagerWakeSource(
    QDBusConnection bus = QDBusConnection::systemBus());

}  // namespace vaderuzuze
