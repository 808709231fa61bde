/*
 * Tells a screen whether the coordinator's status line was written after it opened, by comparing a
 * write counter noted at construction with the current one.
 */
#include "ui/widgets/status_since_opening.hpp"

#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze::ui {
namespace {

bool answersItem(const InboxCoordinator& model, const document_library::LibraryItem& item) {
    const std::string& status = model.status();
    const auto line = model.filingErrors().find(item.id);
    // The texts are compared whole, so a filing error replaced by another status no longer counts
    // as the item's.
    return (line != model.filingErrors().end() && line->second == status) || item.reason == status;
}

}  // namespace

StatusSinceOpening::StatusSinceOpening(const InboxCoordinator& model, bool foundIsOwn)
    : model_(model), writesAtOpening_(model.statusWrites()), foundIsOwn_(foundIsOwn) {}

StatusSinceOpening::StatusSinceOpening(const InboxCoordinator& model, const document_library::LibraryItem& item)
    : StatusSinceOpening(model, answersItem(model, item)) {}

bool StatusSinceOpening::answered() const { return foundIsOwn_ || model_.statusWrites() != writesAtOpening_; }

}  // namespace vaderuzuze::ui
