#pragma once
// The coordinator's status line as a sheet or a pane shows it: only an
// answer given while the screen is open. The line the screen finds when it
// opens answers something done before, often to another item ("PDF
// ansehen" on a file that is gone, a filing of another item), and says
// nothing about what the screen shows; the main window's status line keeps
// it.
#include <cstdint>

#include "document_library/library_item.hpp"

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class StatusSinceOpening {
public:
    // Notes the status line as the screen finds it when it opens.
    // `foundIsOwn`: that line is the screen's own kind of answer and shows
    // from the start.
    explicit StatusSinceOpening(const InboxCoordinator& model, bool foundIsOwn = false);
    // For a screen of one item: the line found at opening is its own when
    // it is the item's filing line (a failed filing or proposal save of
    // the item) or its reason (the outcome of its filing), told before the
    // screen opened.
    StatusSinceOpening(const InboxCoordinator& model, const document_library::LibraryItem& item);

    // Whether the status line holds an answer given since the screen
    // opened: it was written since, even with the same words. The screen
    // asks at each write (InboxCoordinator::statusWritten).
    bool answered() const;

private:
    const InboxCoordinator& model_;
    std::uint64_t writesAtOpening_;
    bool foundIsOwn_;
};

}  // namespace vaderuzuze::ui
