#pragma once
// The tray icon: the application's symbol, with the number of items that
// want the user (actionable items plus unseen completions) drawn into it as
// a badge, since a tray icon has no title of its own; the tool tip is that
// title. Its menu is the inbox menu. Where the desktop has no tray, the
// icon is simply not shown; the process keeps running all the same.
//
// Main thread only.
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

// What wants the user: 0 and below show no number.
int trayCount(const InboxCoordinator& model);
// "Vaderuzuze" without a count, else the count in decimal digits.
QString trayTitle(int count);
// The symbol with the count as a red badge in its upper right corner.
QIcon trayIcon(int count);

class InboxTrayIcon final : public QObject {
    Q_OBJECT

public:
    InboxTrayIcon(InboxCoordinator& model, QMenu* menu, QObject* parent = nullptr);
    ~InboxTrayIcon() override;

    QSystemTrayIcon& icon() const { return *icon_; }
    // The count shown now.
    int count() const noexcept { return count_; }
    void update();

private:
    QPointer<InboxCoordinator> model_;
    QPointer<QMenu> menu_;
    QSystemTrayIcon* icon_;
    int count_ = -1;
};

}  // namespace vaderuzuze::ui
