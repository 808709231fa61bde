#pragma once
// The filing review sheet of one item. It keeps the item it was opened for;
// the review itself is not built yet, so the sheet is empty.
#include <QDialog>

#include "document_library/library_item.hpp"

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class FilingReviewSheet final : public QDialog {
    Q_OBJECT

public:
    FilingReviewSheet(InboxCoordinator& model, document_library::LibraryItem item, QWidget* parent = nullptr);
    // The item the sheet was opened for, as it was then.
    const document_library::LibraryItem& item() const noexcept { return item_; }

private:
    InboxCoordinator& model_;
    document_library::LibraryItem item_;
};

}  // namespace vaderuzuze::ui
