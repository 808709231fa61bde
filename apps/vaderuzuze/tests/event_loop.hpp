#pragma once
// Runs the main thread's event loop in tests until a condition holds.
#include <QCoreApplication>
#include <QTest>

#include <chrono>

namespace vaderuzuze::testing {

template <typename Condition>
bool runEventsUntil(Condition condition, std::chrono::milliseconds limit) {
    return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

inline void runEventsFor(std::chrono::milliseconds duration) {
    QTest::qWait(static_cast<int>(duration.count()));
}

// Runs every event already posted, without waiting for new ones.
inline void drainPostedEvents() {
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
}

}  // namespace vaderuzuze::testing
