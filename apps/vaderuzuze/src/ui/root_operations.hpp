#pragma once
// How screens hand a watched folder to the coordinator: each call starts the
// coordinator's operation in a later turn of the main loop, as a task that
// nobody keeps or cancels. Starting it later keeps the clicked control out
// of the operation's way: whatever the operation publishes, no handler of a
// screen is still running when the screen redraws.
#include <functional>

#include "document_library/library_root.hpp"

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

// `then` runs once the operation has returned (also when the coordinator
// dropped the request because it was busy), unless the coordinator is gone.
void startSaveRoot(InboxCoordinator& model, document_library::LibraryRoot root,
                   std::function<void()> then = {});
void startRemoveRoot(InboxCoordinator& model, document_library::LibraryRoot root,
                     std::function<void()> then = {});

}  // namespace vaderuzuze::ui
