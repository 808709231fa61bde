#pragma once
// Long work that the user started and waits for (compressing, hashing,
// copying a document) runs on a thread of its own below the priority of
// the screens, so that the windows stay quick while it runs. Its outcome
// is handed back on the main thread; nothing cancels the work.
#include <QString>

#include <functional>
#include <optional>

namespace vaderuzuze::ui {

// The scheduling niceness such a thread runs at, at least: the platform's
// counterpart of background work of "utility" importance. A thread never
// runs above the niceness the process already has.
inline constexpr int kUtilityNiceness = 10;

// Starts `work` on a new thread at kUtilityNiceness and, once it ended, runs
// `done` on the main thread with the work's failure text (failureOf) or
// nothing. `done` holds whatever it captures until then, so an owner
// captured there outlives the work.
void runAtUtilityPriority(std::function<void()> work, std::function<void(std::optional<QString> failure)> done);

}  // namespace vaderuzuze::ui
