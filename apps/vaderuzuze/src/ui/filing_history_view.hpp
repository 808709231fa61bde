#pragma once
// The filing history sheet of one item's filing operation. It keeps the
// item it was opened for; the history is not built yet, so the sheet is
// empty.
#include <QDialog>

#include "document_library/library_item.hpp"

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class FilingHistoryView final : public QDialog {
    Q_OBJECT

public:
    FilingHistoryView(InboxCoordinator& model, document_library::LibraryItem item, QWidget* parent = nullptr);
    // The item the sheet was opened for, as it was then.
    const document_library::LibraryItem& item() const noexcept { return item_; }

private:
    InboxCoordinator& model_;
    document_library::LibraryItem item_;
};

}  // namespace vaderuzuze::ui
