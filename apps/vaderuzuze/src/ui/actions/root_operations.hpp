#pragma once
// How screens start coordinator operations: each call starts the operation
// in a later turn of the main loop, as a task that nobody keeps or cancels.
// Starting it later keeps the clicked control out of the operation's way:
// whatever the operation publishes, no handler of a screen is still running
// when the screen redraws. Whether the operation runs at all is the
// coordinator's decision (busy, no library).
#include <QCoroTask>

#include <functional>

#include "document_library/library_root.hpp"

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

// Starts the coordinator's operation; called only while the coordinator
// exists.
using CoordinatorOperation = std::function<QCoro::Task<>(InboxCoordinator&)>;

// `then` runs once the operation has returned (also when the coordinator
// dropped the request because it was busy), unless the coordinator is gone.
void startLater(InboxCoordinator& model, CoordinatorOperation operation, std::function<void()> then = {});

void startSaveRoot(InboxCoordinator& model, document_library::LibraryRoot root,
                   std::function<void()> then = {});
void startRemoveRoot(InboxCoordinator& model, document_library::LibraryRoot root,
                     std::function<void()> then = {});

}  // namespace vaderuzuze::ui
