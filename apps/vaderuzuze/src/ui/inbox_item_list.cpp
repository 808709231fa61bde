#include "ui/inbox_item_list.hpp"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

#include <nlohmann/json.hpp>

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;

// The list's own insets of a row; a comparison draws its card up to the
// list's edges and keeps its distance to the next one below.
const QMargins kDefaultInsets(8, 4, 8, 4);
const QMargins kComparisonInsets(0, 0, 0, 14);

}  // namespace

InboxRowKind rowKind(const LibraryItem& item) {
    const bool open = item.state == LibraryItemState::ready || item.state == LibraryItemState::review;
    return open && !item.operationID ? InboxRowKind::comparison : InboxRowKind::item;
}

// ---- Cell

InboxListCell::InboxListCell(support::UUID id, InboxRowKind kind, QWidget* parent)
    : QWidget(parent), id_(id), kind_(kind) {
    setObjectName(QStringLiteral("listCell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets());
    layout->setSpacing(0);
    // An item row stands on the list's row background; a comparison is
    // clear, so its card lies on the pane.
    setAutoFillBackground(kind_ == InboxRowKind::item);
    setBackgroundRole(QPalette::Base);
}

QMargins InboxListCell::insets() const {
    return kind_ == InboxRowKind::comparison ? kComparisonInsets : kDefaultInsets;
}

void InboxListCell::setRow(QWidget* row) {
    row_ = row;
    layout()->addWidget(row);
}

void InboxListCell::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!hasSeparator()) return;
    QPainter painter(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.12f);
    painter.setPen(line);
    const int y = height() - 1;
    painter.drawLine(kDefaultInsets.left(), y, width() - 1, y);
}

// ---- List

InboxItemList::InboxItemList(InboxRowFactory factory, QWidget* parent)
    : QScrollArea(parent), factory_(std::move(factory)) {
    setObjectName(QStringLiteral("itemList"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from the search field straight to the first row's controls;
    // the list scrolls along with them.
    setFocusPolicy(Qt::NoFocus);
    // The list draws no background of its own: the pane's shows through.
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("itemListContent"));
    content_->setAutoFillBackground(false);
    rows_ = new QVBoxLayout(content_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rows_->addStretch(1);
    setWidget(content_);

    // The focused row comes into view, however the focus got there.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && content_->isAncestorOf(now)) ensureWidgetVisible(now, 0, 8);
    });
}

void InboxItemList::show(const std::vector<LibraryItem>& items) {
    std::map<support::UUID, InboxListCell*> existing;
    for (InboxListCell* cell : cells_) existing.emplace(cell->id(), cell);

    std::vector<InboxListCell*> next;
    next.reserve(items.size());
    bool made = false;
    for (const LibraryItem& item : items) {
        const InboxRowKind kind = rowKind(item);
        auto found = existing.find(item.id);
        std::string shown = item.toJson().dump();
        if (found != existing.end() && found->second->kind() == kind) {
            InboxListCell* cell = found->second;
            existing.erase(found);
            if (cell->shown != shown) {
                factory_.update(cell->row(), kind, item);
                cell->shown = std::move(shown);
            }
            next.push_back(cell);
            continue;
        }
        // A new id, or an item that changed its kind of row.
        auto* cell = new InboxListCell(item.id, kind, content_);
        cell->setRow(factory_.make(item, kind, cell));
        cell->shown = std::move(shown);
        ++rowsMade_;
        made = true;
        next.push_back(cell);
    }
    for (auto& [id, cell] : existing) {
        rows_->removeWidget(cell);
        cell->hide();
        // Later: a handler of the row may still be on the stack.
        cell->deleteLater();
    }

    if (next != cells_ || made) {
        // Re-inserting in order is cheap next to building rows.
        for (InboxListCell* cell : next) rows_->removeWidget(cell);
        for (std::size_t index = 0; index < next.size(); ++index)
            rows_->insertWidget(static_cast<int>(index), next[index]);
        cells_ = std::move(next);
        chainFocus();
    } else {
        cells_ = std::move(next);
    }
}

namespace {

// The controls of a row that Tab stops at, in the row's own order. A row
// made after others lies elsewhere in the window's chain, but its controls
// keep their order among themselves.
std::vector<QWidget*> tabStops(QWidget* cell) {
    std::size_t wanted = 0;
    for (QWidget* child : cell->findChildren<QWidget*>())
        if (child->focusPolicy() & Qt::TabFocus) ++wanted;
    std::vector<QWidget*> stops;
    for (QWidget* next = cell->nextInFocusChain(); next != cell && stops.size() < wanted;
         next = next->nextInFocusChain())
        if (cell->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus)) stops.push_back(next);
    return stops;
}

}  // namespace

void InboxItemList::chainFocus() {
    std::vector<QWidget*> stops;
    for (InboxListCell* cell : cells_) {
        const std::vector<QWidget*> own = tabStops(cell);
        stops.insert(stops.end(), own.begin(), own.end());
    }
    QWidget* previous = predecessor_;
    for (QWidget* stop : stops) {
        if (previous) QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

void InboxItemList::setEnabledRows(bool busy, bool scanning, const std::set<support::UUID>& pendingDecisions) {
    for (InboxListCell* cell : cells_) {
        const bool enabled = cell->kind() == InboxRowKind::comparison
                                 ? !(busy && !scanning) && pendingDecisions.count(cell->id()) == 0
                                 : !busy;
        cell->setEnabled(enabled);
    }
}

QWidget* InboxItemList::rowFor(const support::UUID& id) const {
    for (InboxListCell* cell : cells_)
        if (cell->id() == id) return cell->row();
    return nullptr;
}

}  // namespace vaderuzuze::ui
