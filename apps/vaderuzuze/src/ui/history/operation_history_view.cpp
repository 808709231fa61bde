/*
 * Shows the operation history as a list beside a detail pane and keeps the two in step. A load
 * starts when the widget is shown or refresh() is called, awaits the coordinator's snapshot, then
 * passes through replaceRecords() and select() to renderDetail(). A click in the list takes the
 * shorter way through listCurrentChanged(). selection_ is the truth both ways lead to, and
 * settling_ marks the stretches in which the code itself moves the list, so that those changes are
 * not taken for the user's choice.
 */
#include "ui/history/operation_history_view.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/history/operation_history_detail.hpp"
#include "ui/history/operation_history_list.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

constexpr int kListMinimumWidth = 280;
constexpr int kListIdealWidth = 340;
constexpr int kEmptySymbolSize = 40;
// Caps the detail's minimum width and is not that minimum itself: a detail whose leastWidth() is
// 380 gets 380, one at 600 gets 440.
constexpr int kDetailMinimumWidthLimit = 440;

// A list at least 280 wide that asks for 340.
class HistoryListView final : public QListView {
public:
    using QListView::QListView;
    QSize sizeHint() const override { return {kListIdealWidth, QListView::sizeHint().height()}; }
};

// The equal stretches above and below keep the symbol and both texts vertically centred at any
// height. The pane belongs to the given parent.
QWidget* emptyState(QWidget* parent) {
    auto* pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(pane);
    column->setSpacing(8);
    column->addStretch(1);
    auto* symbol = new QLabel(pane);
    symbol->setPixmap(symbolIcon("clock.arrow.circlepath").pixmap(kEmptySymbolSize, kEmptySymbolSize));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    QLabel* title = plainLabel(QStringLiteral("Noch kein Verlauf"), pane);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    makeBold(title, 1.3);
    column->addWidget(title);
    QLabel* description = plainLabel(
        QStringLiteral("Abgeschlossene Ablage- und Umbenennungsvorg\u00E4nge erscheinen hier unabh\u00E4ngig von "
                       "aktuellen Dateien."),
        pane);
    description->setObjectName(QStringLiteral("emptyDescription"));
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    makeSecondary(description);
    column->addWidget(description);
    column->addStretch(1);
    return pane;
}

}  // namespace

OperationHistoryView::OperationHistoryView(InboxCoordinator& model, std::shared_ptr<DesktopServices> desktop,
                                           QWidget* parent)
    : QWidget(parent), model_(model), desktop_(std::move(desktop)) {
    setObjectName(QStringLiteral("operationHistoryView"));
    setWindowTitle(QStringLiteral("Vorgangsverlauf"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    // The window has no toolbar of its own here: a row of buttons stands in.
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(8, 6, 8, 6);
    refresh_ = new QPushButton(symbolIcon("arrow.clockwise"), QStringLiteral("Aktualisieren"), this);
    refresh_->setObjectName(QStringLiteral("refresh"));
    toolbar->addWidget(refresh_);
    toolbar->addStretch(1);
    rows->addLayout(toolbar);

    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    list_ = new HistoryListView(this);
    list_->setObjectName(QStringLiteral("records"));
    list_->setMinimumWidth(kListMinimumWidth);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list measures one row and takes its size for the others, which keeps a long history
    // cheap to lay out. Rows of differing heights would break that assumption.
    list_->setUniformItemSizes(true);
    list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    listModel_ = new OperationHistoryListModel(list_);
    list_->setModel(listModel_);
    list_->setItemDelegate(new OperationHistoryRowDelegate(list_));
    columns->addWidget(list_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    columns->addWidget(divider);

    detailPane_ = new QStackedWidget(this);
    empty_ = emptyState(detailPane_);
    detailPane_->addWidget(empty_);
    columns->addWidget(detailPane_, 1);
    rows->addLayout(columns, 1);

    connect(refresh_, &QPushButton::clicked, this, &OperationHistoryView::refresh);
    // Must come after setModel(), which gives the list a new selection model; a connection made
    // earlier would listen to the old one.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &OperationHistoryView::listCurrentChanged);
    connect(&model_, &InboxCoordinator::busyChanged, this, &OperationHistoryView::renderBusy);
    connect(&model_, &InboxCoordinator::statusWritten, this, &OperationHistoryView::renderBusy);

    // Nothing is loaded yet, so this puts up the empty page; loading waits for the first show.
    renderDetail();
    renderBusy();
}

OperationHistoryView::~OperationHistoryView() = default;

// ---- Loading

QCoro::Task<> OperationHistoryView::load() { return loading(QPointer<OperationHistoryView>(this)); }

// Static, with a guarded pointer held by value in the coroutine, because the view may be destroyed
// while the snapshot is awaited. After the co_await no member may be touched before self is tested
// again.
QCoro::Task<> OperationHistoryView::loading(QPointer<OperationHistoryView> self) {
    if (!self) co_return;
    self->setLoading(true);
    // Never fails towards the screen: a failure is an empty list, and the
    // coordinator's status line says why.
    QCoro::Task<std::vector<OperationHistoryRecord>> snapshot = self->model_.operationHistorySnapshot();
    std::vector<OperationHistoryRecord> records = co_await snapshot;
    if (!self) co_return;
    // Records go in before loading ends. In the other order a first load would reset the list to
    // empty and idle just before filling it.
    self->replaceRecords(std::move(records));
    self->setLoading(false);
}

void OperationHistoryView::refresh() {
    // loading_ is already set when startLoad() returns, since the task runs at once up to its
    // first suspension. A second call during the wait therefore stops here.
    if (loading_) return;
    startLoad();
}

void OperationHistoryView::startLoad() {
    // The task runs on by itself once its handle is dropped here.
    QCoro::Task<> task = load();
}

void OperationHistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as a minimised window being restored,
    // and do not reload.
    if (!event->spontaneous()) startLoad();
}

// With records on screen a reload leaves the list alone, and only the busy state is rendered.
void OperationHistoryView::setLoading(bool loading) {
    loading_ = loading;
    // The progress row shows only while nothing was loaded yet.
    if (records_.empty()) {
        settling_ = true;
        listModel_->setContent({}, loading_);
        settling_ = false;
    }
    renderBusy();
}

// Settles the selection against the new records. With B selected, C, A, B keeps B; C, A moves to
// C; an empty result leaves no selection. It ends in select() even when the id is unchanged,
// because the record behind it may have changed and the detail has to follow.
void OperationHistoryView::replaceRecords(std::vector<OperationHistoryRecord> records) {
    records_ = std::move(records);
    std::optional<support::UUID> kept;
    if (selection_ && std::any_of(records_.begin(), records_.end(),
                                  [this](const OperationHistoryRecord& record) { return record.id == *selection_; }))
        kept = selection_;
    else if (!records_.empty())
        kept = records_.front().id;
    settling_ = true;
    listModel_->setContent(records_, false);
    settling_ = false;
    select(kept);
}

// Makes the list follow an id chosen by code. settling_ silences the currentChanged that
// setCurrentIndex() emits, and the detail is rendered once at the end instead. No id, or one
// without a row, clears the list's selection.
void OperationHistoryView::select(std::optional<support::UUID> id) {
    selection_ = std::move(id);
    settling_ = true;
    const int row = selection_ ? listModel_->rowOf(*selection_) : -1;
    if (row >= 0) {
        const QModelIndex index = listModel_->index(row);
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        list_->scrollTo(index);
    } else {
        list_->selectionModel()->clearSelection();
    }
    settling_ = false;
    renderDetail();
}

void OperationHistoryView::listCurrentChanged() {
    if (settling_) return;
    const std::optional<support::UUID> id = listModel_->idAt(list_->currentIndex().row());
    // A row without an id leaves the selection as it was, and the id already selected needs no new
    // rendering.
    if (!id || id == selection_) return;
    selection_ = id;
    renderDetail();
}

// Hands out a copy, so the result stays valid when a later load replaces records_.
std::optional<OperationHistoryRecord> OperationHistoryView::selectedRecord() const {
    if (records_.empty()) return std::nullopt;
    if (selection_) {
        const auto found = std::find_if(records_.begin(), records_.end(),
                                        [this](const OperationHistoryRecord& record) { return record.id == *selection_; });
        if (found != records_.end()) return *found;
    }
    return records_.front();
}

// ---- Content

void OperationHistoryView::renderDetail() {
    const std::optional<OperationHistoryRecord> record = selectedRecord();
    // A detail whose record compares equal stays in place, so a reload that brings the same record
    // back does not rebuild the widget.
    if (detail_ && record && detail_->record() == *record) {
        detailPane_->setCurrentWidget(detail_);
        return;
    }
    if (detail_) {
        // Later: a click of the old detail may still be under way. Out of
        // the screen at once: nothing finds it there until it goes.
        detailPane_->removeWidget(detail_);
        // removeWidget() only takes the page out of the stack and leaves the pane as its parent,
        // so it is detached separately.
        detail_->setParent(nullptr);
        detail_->deleteLater();
        detail_ = nullptr;
    }
    if (!record) {
        detailPane_->setCurrentWidget(empty_);
        return;
    }
    // The detail's callback may run after this view is gone, hence a guarded pointer and not a
    // bare this.
    QPointer<OperationHistoryView> self(this);
    detail_ = new OperationHistoryDetail(model_, *record, desktop_, [self] {
        if (self) self->refresh();
    });
    // The detail is never scrolled sideways: in a narrow window the list
    // gives up its ideal width first, down to its minimum.
    detail_->setMinimumWidth(std::min(kDetailMinimumWidthLimit, detail_->leastWidth()));
    detailPane_->addWidget(detail_);
    detailPane_->setCurrentWidget(detail_);
}

// The button needs both the load and the coordinator to be idle. refresh() itself tests loading_
// alone, so the detail's callback can reload while the button is still disabled.
void OperationHistoryView::renderBusy() {
    refresh_->setEnabled(!loading_ && !model_.busy());
    if (detail_) detail_->render();
}

}  // namespace vaderuzuze::ui
