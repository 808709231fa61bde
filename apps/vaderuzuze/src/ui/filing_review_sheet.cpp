/*
 * Moves the passed item into the dialog and refers to the coordinator, which must outlive the
 * dialog.
 */
#include "ui/filing_review_sheet.hpp"

#include <utility>

namespace vaderuzuze::ui {

FilingReviewSheet::FilingReviewSheet(InboxCoordinator& model, document_library::LibraryItem item, QWidget* parent)
    : QDialog(parent), model_(model), item_(std::move(item)) {
    setObjectName(QStringLiteral("filingReviewSheet"));
}

}  // namespace vaderuzuze::ui
