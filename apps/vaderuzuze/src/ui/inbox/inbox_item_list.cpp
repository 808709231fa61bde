#include "ui/inbox/inbox_item_list.hpp"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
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
// What an entry without its row takes, until the row is made.
constexpr int kComparisonHeight = 330;
constexpr int kItemHeight = 130;
// The first rows are made at once, whatever the view: a short list is
// always whole.
constexpr std::size_t kRowsMadeAtOnce = 16;
// Rows after the focused one that exist, so that Tab finds them.
constexpr std::size_t kRowsAfterFocus = 2;

// The controls of a row that Tab stops at, in the row's own order. A row
// made after others lies elsewhere in the window's chain, but its controls
// keep their order among themselves.
std::vector<QWidget*> tabStops(QWidget* cell) {
    // The row's widgets were made together, so they stand together in the
    // chain: find the start of that stretch, then walk it.
    const QList<QWidget*> children = cell->findChildren<QWidget*>();
    if (children.isEmpty()) return {};
    QWidget* start = children.front();
    for (QWidget* previous = start->previousInFocusChain(); previous != start && cell->isAncestorOf(previous);
         previous = previous->previousInFocusChain())
        start = previous;
    std::vector<QWidget*> stops;
    QWidget* next = start;
    do {
        if (next->focusPolicy() & Qt::TabFocus) stops.push_back(next);
        next = next->nextInFocusChain();
    } while (next != start && cell->isAncestorOf(next));
    return stops;
}

}  // namespace

InboxRowKind rowKind(const LibraryItem& item) {
    const bool open = item.state == LibraryItemState::ready || item.state == LibraryItemState::review;
    return open && !item.operationID ? InboxRowKind::comparison : InboxRowKind::item;
}

// ---- Entry

InboxListCell::InboxListCell(LibraryItem item, InboxRowKind kind, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), kind_(kind) {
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

bool InboxListCell::setItem(LibraryItem item, const InboxRowFactory& factory) {
    if (!row_) {
        item_ = std::move(item);
        return false;
    }
    std::string shown = item.toJson().dump();
    item_ = std::move(item);
    if (shown == shown_) return false;
    shown_ = std::move(shown);
    factory.update(row_, kind_, item_);
    return true;
}

void InboxListCell::makeRow(const InboxRowFactory& factory) {
    if (row_) return;
    shown_ = item_.toJson().dump();
    row_ = factory.make(item_, kind_, this);
    layout()->addWidget(row_);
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
    // The entries are placed by the list itself: a layout over thousands
    // of entries would lay them all out again for every row that changes.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from the search field straight to the first row's controls;
    // the list scrolls along with them.
    setFocusPolicy(Qt::NoFocus);
    // The list draws no background of its own: the pane's shows through.
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("itemListContent"));
    content_->setAutoFillBackground(false);
    setWidget(content_);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &InboxItemList::schedulePlacing);
    // The focused row comes into view, however the focus got there, and
    // the rows after it exist.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !content_->isAncestorOf(now)) return;
        makeRowsNearView();
        ensureWidgetVisible(now, 0, 8);
    });
}

void InboxItemList::show(std::vector<LibraryItem> items) {
    std::map<support::UUID, std::size_t> existing;
    for (std::size_t index = 0; index < entries_.size(); ++index) existing.emplace(entries_[index].item.id, index);

    std::vector<Entry> next;
    next.reserve(items.size());
    bool reordered = items.size() != entries_.size();
    for (LibraryItem& item : items) {
        const InboxRowKind kind = rowKind(item);
        auto found = existing.find(item.id);
        if (found != existing.end() && entries_[found->second].kind == kind) {
            Entry entry = std::move(entries_[found->second]);
            entries_[found->second].cell = nullptr;
            if (found->second != next.size()) reordered = true;
            existing.erase(found);
            if (entry.cell) {
                if (entry.cell->setItem(item, factory_)) entry.height = 0;
            }
            entry.item = std::move(item);
            next.push_back(std::move(entry));
            continue;
        }
        // A new id, or an item that changed its kind of row.
        next.push_back(Entry{std::move(item), kind, nullptr, 0});
        reordered = true;
    }
    for (Entry& gone : entries_) {
        if (!gone.cell) continue;
        gone.cell->hide();
        // Later: a handler of the row may still be on the stack.
        gone.cell->deleteLater();
    }
    entries_ = std::move(next);

    bool made = false;
    for (std::size_t index = 0; index < std::min(entries_.size(), kRowsMadeAtOnce); ++index) {
        if (entries_[index].cell) continue;
        make(entries_[index]);
        made = true;
    }
    placeEntries();
    if (reordered || made) chainFocus();
    schedulePlacing();
}

void InboxItemList::make(Entry& entry) {
    auto* cell = new InboxListCell(entry.item, entry.kind, content_);
    cell->makeRow(factory_);
    cell->installEventFilter(this);
    applyEnabled(entry);
    entry.cell = cell;
    entry.height = 0;
    ++rowsMade_;
    cell->show();
    applyEnabled(entry);
}

void InboxItemList::applyEnabled(Entry& entry) const {
    if (!entry.cell) return;
    const bool enabled = entry.kind == InboxRowKind::comparison
                             ? !(busy_ && !scanning_) && pendingDecisions_.count(entry.item.id) == 0
                             : !busy_;
    entry.cell->setEnabled(enabled);
}

void InboxItemList::placeEntries() {
    const int width = viewport()->width();
    if (width != placedWidth_) {
        for (Entry& entry : entries_) entry.height = 0;
        placedWidth_ = width;
    }
    int y = 0;
    for (Entry& entry : entries_) {
        int height = entry.kind == InboxRowKind::comparison ? kComparisonHeight : kItemHeight;
        if (entry.cell) {
            if (entry.height == 0) {
                QWidget* cell = entry.cell;
                entry.height = std::max(cell->hasHeightForWidth() ? cell->heightForWidth(width)
                                                                  : cell->sizeHint().height(),
                                        cell->minimumSizeHint().height());
            }
            height = entry.height;
            const QRect place(0, y, width, height);
            if (entry.cell->geometry() != place) entry.cell->setGeometry(place);
        }
        y += height;
    }
    if (content_->size() != QSize(width, y)) content_->resize(width, y);
}

void InboxItemList::schedulePlacing() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        placeEntries();
        makeRowsNearView();
    });
}

bool InboxItemList::eventFilter(QObject* watched, QEvent* event) {
    // A row whose contents changed their size wants a new height.
    if (event->type() == QEvent::LayoutRequest)
        for (Entry& entry : entries_)
            if (entry.cell == watched) {
                entry.height = 0;
                schedulePlacing();
                break;
            }
    return QScrollArea::eventFilter(watched, event);
}

void InboxItemList::makeRowsNearView() {
    if (!isVisible() || entries_.empty()) return;
    bool made = false;
    // Made rows change their heights: look again until the view is full.
    for (int round = 0; round < 4; ++round) {
        const int top = verticalScrollBar()->value() - viewport()->height();
        const int bottom = verticalScrollBar()->value() + 2 * viewport()->height();
        bool madeNow = false;
        int y = 0;
        for (Entry& entry : entries_) {
            const int height =
                entry.cell ? entry.cell->height() : (entry.kind == InboxRowKind::comparison ? kComparisonHeight : kItemHeight);
            if (!entry.cell && y + height >= top && y <= bottom) {
                make(entry);
                madeNow = true;
            }
            y += height;
            if (y > bottom) break;
        }
        // The rows after the focused one.
        if (QWidget* focus = QApplication::focusWidget(); focus && content_->isAncestorOf(focus)) {
            const auto at = std::find_if(entries_.begin(), entries_.end(),
                                         [focus](const Entry& entry) { return entry.cell && entry.cell->isAncestorOf(focus); });
            for (auto after = at; after != entries_.end() && after - at <= static_cast<long>(kRowsAfterFocus); ++after)
                if (!after->cell) {
                    make(*after);
                    madeNow = true;
                }
        }
        if (!madeNow) break;
        made = true;
        placeEntries();
    }
    if (made) chainFocus();
}

void InboxItemList::chainFocus() {
    std::vector<QWidget*> stops;
    for (const Entry& entry : entries_) {
        if (!entry.cell) continue;
        const std::vector<QWidget*> own = tabStops(entry.cell);
        stops.insert(stops.end(), own.begin(), own.end());
    }
    QWidget* previous = predecessor_;
    for (QWidget* stop : stops) {
        if (previous) QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

void InboxItemList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeEntries();
    schedulePlacing();
}

bool InboxItemList::viewportEvent(QEvent* event) {
    const bool handled = QScrollArea::viewportEvent(event);
    if (event->type() == QEvent::Resize && viewport()->width() != placedWidth_) schedulePlacing();
    return handled;
}

void InboxItemList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    schedulePlacing();
}

void InboxItemList::setEnabledRows(bool busy, bool scanning, const std::set<support::UUID>& pendingDecisions) {
    busy_ = busy;
    scanning_ = scanning;
    pendingDecisions_ = pendingDecisions;
    if (!(busy && !scanning)) {
        for (Entry& entry : entries_) applyEnabled(entry);
        return;
    }
    // A scan pass is other work for a moment at either end: busy comes just
    // before scanning and scanning ends just before busy does. Turning the
    // comparisons off for that moment and on again made every row repaint
    // twice per pass, so the comparisons take this state only from a posted
    // call, which runs before any painting and sees the state by then.
    for (Entry& entry : entries_)
        if (entry.kind != InboxRowKind::comparison) applyEnabled(entry);
    if (enabledPosted_) return;
    enabledPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            enabledPosted_ = false;
            for (Entry& entry : entries_) applyEnabled(entry);
        },
        Qt::QueuedConnection);
}

std::vector<InboxListCell*> InboxItemList::cells() const {
    std::vector<InboxListCell*> made;
    for (const Entry& entry : entries_)
        if (entry.cell) made.push_back(entry.cell);
    return made;
}

QWidget* InboxItemList::rowFor(const support::UUID& id) {
    for (Entry& entry : entries_)
        if (entry.item.id == id) {
            if (!entry.cell) {
                make(entry);
                placeEntries();
                chainFocus();
            }
            return entry.cell->row();
        }
    return nullptr;
}

}  // namespace vaderuzuze::ui
