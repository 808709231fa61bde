#include "ui/actions/row_menu.hpp"

#include <QMenu>
#include <QToolButton>

namespace vaderuzuze::ui {

RowMenu::RowMenu(QToolButton* button) : QObject(button), button_(button), menu_(new QMenu) {
    setObjectName(QStringLiteral("rowMenu"));
    connect(button_, &QToolButton::clicked, this, &RowMenu::open);
}

RowMenu::~RowMenu() {
    if (!menu_) return;
    if (!menu_->isVisible()) {
        delete menu_;
        return;
    }
    // Later: the open menu may be delivering the event that ended the row.
    menu_->hide();
    menu_->deleteLater();
}

QMenu* RowMenu::of(const QToolButton* button) {
    const auto* owner = button ? button->findChild<RowMenu*>(QStringLiteral("rowMenu"), Qt::FindDirectChildrenOnly)
                               : nullptr;
    return owner ? owner->menu() : nullptr;
}

void RowMenu::open() {
    if (!menu_ || !button_->isEnabled()) return;
    // Owned by the window, which no reload deletes; the window is only
    // known once the row sits in it.
    QWidget* window = button_->window();
    if (menu_->parentWidget() != window) menu_->setParent(window, menu_->windowFlags());
    menu_->popup(button_->mapToGlobal(QPoint(0, button_->height())));
}

}  // namespace vaderuzuze::ui
