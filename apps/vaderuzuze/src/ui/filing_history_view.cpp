/*
 * Sets up an otherwise empty dialog that refers to the coordinator, which must therefore outlive
 * the dialog.
 */
#include "ui/filing_history_view.hpp"

#include <utility>

namespace vaderuzuze::ui {

FilingHistoryView::FilingHistoryView(InboxCoordinator& model, document_library::LibraryItem item, QWidget* parent)
    : QDialog(parent), model_(model), item_(std::move(item)) {
    setObjectName(QStringLiteral("filingHistoryView"));
}

}  // namespace vaderuzuze::ui
