#pragma once
// The archive hints: items of archive folders that wait in ready or review,
// kept out of the inbox and listed here by folder, each with a button that
// hands it to the review. The screen keeps nothing of its own beyond which
// groups are open: what it lists is the coordinator's, read afresh whenever
// the folders or the items change (while hidden: once it is shown again)
// or the busy flag does.
#include <QWidget>

#include <functional>
#include <map>

#include "document_library/library_item.hpp"
#include "support/uuid.hpp"

class QPushButton;
class QVBoxLayout;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class DisclosureSection;

class ArchiveReviewView final : public QWidget {
    Q_OBJECT

public:
    using Review = std::function<void(const document_library::LibraryItem&)>;

    ArchiveReviewView(InboxCoordinator& model, Review review, QWidget* parent = nullptr);

    // The group of each folder that has hints, by the folder's id.
    const std::map<support::UUID, DisclosureSection*>& groups() const noexcept { return groups_; }

private:
    void render();
    void renderEnabled();
    QWidget* makeRow(const document_library::LibraryItem& item, QWidget* parent);

    InboxCoordinator& model_;
    Review review_;
    QVBoxLayout* list_ = nullptr;
    std::map<support::UUID, DisclosureSection*> groups_;
};

}  // namespace vaderuzuze::ui
