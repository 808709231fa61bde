#pragma once
// Runs blocking work on a pool thread and hands its outcome back to the
// main thread, to a receiver that may be gone by then: the work is never
// cancelled, and a closed screen simply hears nothing.
#include <QObject>

#include <functional>
#include <optional>

#include <QString>

namespace vaderuzuze::ui {

// Runs `work` on the calling thread: nothing when it returns, otherwise the
// text the user reads for what it threw (localizedDescription: the
// project's German descriptions, a system error's errno text, and never the
// English what() of another library's exception).
std::optional<QString> failureOf(const std::function<void()>& work);

// `done` runs on the main thread while `receiver` exists, with the work's
// failure text (failureOf) or nothing on success.
void runOffMainThread(QObject* receiver, std::function<void()> work,
                      std::function<void(std::optional<QString> failure)> done);

}  // namespace vaderuzuze::ui
