/*
 * Sets up a bare dialog; the coordinator it refers to must outlive it.
 */
#include "ui/gmail_source_view.hpp"

namespace vaderuzuze::ui {

GmailSourceView::GmailSourceView(InboxCoordinator& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName(QStringLiteral("gmailSourceView"));
}

}  // namespace vaderuzuze::ui
