#pragma once
// Reaches what the inbox window keeps to itself: the document inspector's
// entry, which no control calls, and the parts of its detail pane.
#include <QLabel>
#include <QStackedWidget>

#include "ui/inbox/inbox_detail_pane.hpp"
#include "ui/inbox/inbox_view.hpp"

namespace vaderuzuze::ui {

class InboxViewTesting {
public:
    explicit InboxViewTesting(InboxView& window) : window_(window) {}

    void openInspector(const document_library::LibraryItem& item) { window_.openInspector(item); }

    InboxDetailPane& pane() const { return *window_.findChild<InboxDetailPane*>(); }
    // Whether the pane's part of that name is shown (the window need not be).
    bool shows(const char* part) const {
        auto* widget = pane().findChild<QWidget*>(QString::fromLatin1(part));
        return widget && widget->isVisibleTo(&pane());
    }
    // The object name of the content shown.
    QString screen() const {
        auto* content = pane().findChild<QStackedWidget*>(QStringLiteral("content"));
        return content->currentWidget()->objectName();
    }
    QLabel* status() const {
        return pane().findChild<QWidget*>(QStringLiteral("statusLine"))->findChild<QLabel*>(QStringLiteral("status"));
    }
    QWidget* row(const support::UUID& id) const { return pane().list().rowFor(id); }

private:
    InboxView& window_;
};

}  // namespace vaderuzuze::ui
