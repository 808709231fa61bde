#pragma once
// The menu behind a button of a list row. A reload may delete the row at
// any moment, also while its menu is open; a menu that ran its own event
// loop inside the row's click (QToolButton's popup), or that the row owned,
// would be freed under that loop. This one belongs to the button's window,
// opens without a loop of its own and goes when the button goes; its
// actions are connected to the row, so a choice made after the row is gone
// reaches nothing.
#include <QMenu>
#include <QObject>
#include <QPointer>

class QToolButton;

namespace vaderuzuze::ui {

class RowMenu final : public QObject {
    Q_OBJECT

public:
    // Clicking `button` (mouse, Space) opens the menu below it.
    explicit RowMenu(QToolButton* button);
    ~RowMenu() override;

    QMenu* menu() const noexcept { return menu_; }
    // The menu of a button made with this class; none for another button.
    static QMenu* of(const QToolButton* button);

    void open();

private:
    QToolButton* button_;
    QPointer<QMenu> menu_;
};

}  // namespace vaderuzuze::ui
