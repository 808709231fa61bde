#pragma once
// Runs blocking work on a pool thread and hands its outcome back to the
// main thread, to a receiver that may be gone by then: the work is never
// cancelled, and a closed screen simply hears nothing.
#include <QObject>

#include <functional>
#include <optional>

#include <QString>

namespace vaderuzuze::ui {

// `done` runs on the main thread while `receiver` exists, with the work's
// failure text (an error's description) or nothing on success.
void runOffMainThread(QObject* receiver, std::function<void()> work,
                      std::function<void(std::optional<QString> failure)> done);

}  // namespace vaderuzuze::ui
