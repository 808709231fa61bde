#pragma once
// The Gmail source sheet. The panel is not built yet, so the sheet is
// empty.
#include <QDialog>

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class GmailSourceView final : public QDialog {
    Q_OBJECT

public:
    explicit GmailSourceView(InboxCoordinator& model, QWidget* parent = nullptr);

private:
    InboxCoordinator& model_;
};

}  // namespace vaderuzuze::ui
