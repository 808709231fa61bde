/*
 * Draws the number of items wanting attention into the tray symbol and keeps icon and tool tip in
 * step with the coordinator. Its signals lead to update(), which works out the count and redraws
 * only when the number has changed. The inbox menu belongs to the caller and is only pointed to.
 */
#include "ui/shell/inbox_tray_icon.hpp"

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRectF>
#include <QSystemTrayIcon>

#include <algorithm>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/widgets/symbols.hpp"

namespace vaderuzuze::ui {
namespace {

const char* const kSymbol = "doc.text.magnifyingglass";

// Draws a red pill with the count into the upper right corner of one square size. For side 16 the
// font is 9 pixels and the badge 10 high; its width is the text's plus 2, at least 10 and at most
// 16.
QPixmap badged(const QIcon& symbol, int side, int count) {
    QPixmap pixmap = symbol.pixmap(side, side);
    // A painter cannot draw on a null pixmap, so a missing symbol leaves the badge alone on a
    // transparent square.
    if (pixmap.isNull()) {
        pixmap = QPixmap(side, side);
        pixmap.fill(Qt::transparent);
    }
    // 99 is still written out, 100 becomes "99+"; the tool tip gives the full number.
    const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::max(6, side * 9 / 16));
    painter.setFont(font);
    const int height = std::max(8, side * 5 / 8);
    // At least as wide as high, so a single digit sits in a circle; capped at the side, so the
    // badge never starts left of the pixmap.
    const int width = std::min(side, std::max(height, painter.fontMetrics().horizontalAdvance(text) + side / 6));
    const QRectF badge(side - width, 0, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xD7, 0x1E, 0x28));
    painter.drawRoundedRect(badge, height / 2.0, height / 2.0);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, text);
    return pixmap;
}

}  // namespace

int trayCount(const InboxCoordinator& model) { return model.actionableCount() + model.unseenCompletedCount(); }

QString trayTitle(int count) {
    return count < 1 ? QStringLiteral("Vaderuzuze") : QString::number(count);
}

QIcon trayIcon(int count) {
    const QIcon symbol = symbolIcon(kSymbol);
    if (count < 1) return symbol;
    QIcon icon;
    // Each size is drawn separately, so the digits are laid out for it instead of being scaled.
    for (const int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(badged(symbol, side, count));
    return icon;
}

InboxTrayIcon::InboxTrayIcon(InboxCoordinator& model, QMenu* menu, QObject* parent)
    : QObject(parent), model_(&model), menu_(menu), icon_(new QSystemTrayIcon(this)) {
    icon_->setContextMenu(menu);
    // A click shows the same menu as the context click: the menu is the
    // icon's only content.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click is handled here; the context click is served by setContextMenu. The
        // menu may have been destroyed already, hence the check.
        if (reason == QSystemTrayIcon::Trigger && menu_) menu_->popup(QCursor::pos());
    });
    for (auto changed : {&InboxCoordinator::itemsChanged, &InboxCoordinator::rootsChanged,
                         &InboxCoordinator::seenCompletionsChanged})
        connect(&model, changed, this, &InboxTrayIcon::update);
    // Before show(), so the icon has a picture when it appears. The count starts at -1, so even a
    // first count of 0 passes the comparison in update().
    update();
    icon_->show();
}

InboxTrayIcon::~InboxTrayIcon() = default;

void InboxTrayIcon::update() {
    if (!model_) return;
    const int count = trayCount(*model_);
    if (count == count_) return;
    count_ = count;
    icon_->setIcon(trayIcon(count));
    icon_->setToolTip(trayTitle(count));
}

}  // namespace vaderuzuze::ui
