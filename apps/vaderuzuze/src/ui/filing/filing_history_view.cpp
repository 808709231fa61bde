#include "ui/filing/filing_history_view.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_operation_actions.hpp"
#include "coordinator/filing/operation_history.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/own_names.hpp"
#include "document_library/document_library_store.hpp"
#include "ui/actions/root_operations.hpp"
#include "ui/filing/filing_review_rules.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/screen_room.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::FilingOperationStep;
using document_library::FilingStepKind;
using document_library::FilingStepState;

constexpr int kSheetWidth = 720;
constexpr int kMargin = 28;
constexpr int kSpacing = 16;

QString heading(const FilingOperationStep& step) {
    const QString kind = step.kind == FilingStepKind::copy ? QStringLiteral("Arbeitskopie")
                                                           : QStringLiteral("Original verschieben");
    return QString::number(step.ordinal + 1) + QStringLiteral(". ") + kind + QStringLiteral(" \u00B7 ") +
           QString::fromStdString(OperationHistoryRecord::label(document_library::rawValue(step.state)));
}

QCoro::Task<> nothing() { co_return; }

QCoro::Task<> reloadQuietly(InboxCoordinator& model) {
    // The sheet shows no error of its own; a reload that fails leaves the
    // lists as they were.
    try {
        co_await model.reload(std::nullopt);
    } catch (...) {
    }
}

// A sentence as this sheet shows it: an action named by this sheet's own
// button for it.
QString inTheSheetsWords(const std::string& sentence) {
    return QString::fromStdString(own_names::inWordsOf(own_names::Screen::filingHistory, sentence));
}

}  // namespace

FilingHistoryView::FilingHistoryView(InboxCoordinator& model, document_library::LibraryItem item,
                                     std::shared_ptr<DesktopServices> desktop, QWidget* parent)
    : QDialog(parent), model_(model), item_(std::move(item)), desktop_(std::move(desktop)),
      answers_(model_, item_) {
    setObjectName(QStringLiteral("filingHistoryView"));
    setWindowTitle(QStringLiteral("Ablageverlauf"));
    setFixedWidth(kSheetWidth);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* parts = new QVBoxLayout(content_);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(0);

    // What the operation holds scrolls where the screen is too low for it;
    // the status line and the buttons below stay in sight.
    body_ = new QScrollArea(content_);
    body_->setObjectName(QStringLiteral("body"));
    body_->setWidgetResizable(true);
    body_->setFrameShape(QFrame::NoFrame);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setFocusPolicy(Qt::NoFocus);
    auto* shown = new QWidget(body_);
    auto* column = new QVBoxLayout(shown);
    column->setContentsMargins(kMargin, kMargin, kMargin, 0);
    column->setSpacing(kSpacing);
    parts->addWidget(body_, 1);

    QLabel* title = plainLabel(QStringLiteral("Ablageverlauf"), shown);
    title->setObjectName(QStringLiteral("title"));
    makeBold(title, 1.5);
    column->addWidget(title);

    ClampedLabel* path = pathLabel(shown, true);
    path->setObjectName(QStringLiteral("sourcePath"));
    makeSmall(path);
    path->setFullText(displayPath(item_.sourceURL.path()));
    column->addWidget(path);

    // A filed item's reason names the files it made.
    reason_ = pathLabel(shown);
    reason_->setObjectName(QStringLiteral("reason"));
    column->addWidget(reason_);

    stepList_ = new QWidget(shown);
    stepList_->setObjectName(QStringLiteral("steps"));
    stepRows_ = new QVBoxLayout(stepList_);
    stepRows_->setContentsMargins(0, 0, 0, 0);
    stepRows_->setSpacing(16);
    column->addWidget(stepList_);
    // What the sheet keeps of a taller state stands here, above the status
    // line: the buttons below stay where they were.
    column->addStretch(1);
    body_->setWidget(shown);

    footer_ = new QWidget(content_);
    footer_->setObjectName(QStringLiteral("footer"));
    auto* footing = new QVBoxLayout(footer_);
    footing->setContentsMargins(kMargin, kSpacing, kMargin, kMargin);
    footing->setSpacing(kSpacing);
    parts->addWidget(footer_);

    status_ = new ClampedLabel(2, footer_);
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    makeSmall(status_);
    makeSecondary(status_);
    // The buttons below stay where they are when the line comes or goes.
    reserveLines(status_, 2);
    footing->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    close_ = new QPushButton(QStringLiteral("Schlie\u00DFen"), footer_);
    close_->setObjectName(QStringLiteral("close"));
    buttons->addWidget(close_);
    buttons->addStretch(1);
    discard_ = new QPushButton(QString::fromUtf8(own_names::kDiscard), footer_);
    discard_->setObjectName(QStringLiteral("discard"));
    discard_->setToolTip(
        QStringLiteral("Nur m\u00F6glich, wenn keine Dateiwirkung zur\u00FCckbleibt. Das wird vor dem Verwerfen "
                       "gepr\u00FCft."));
    buttons->addWidget(discard_);
    reconcile_ = new QPushButton(QString::fromUtf8(own_names::kReconcileAgain), footer_);
    reconcile_->setObjectName(QStringLiteral("reconcile"));
    buttons->addWidget(reconcile_);
    undo_ = new QPushButton(QString::fromUtf8(own_names::kUndoSteps), footer_);
    undo_->setObjectName(QStringLiteral("undo"));
    buttons->addWidget(undo_);
    footing->addLayout(buttons);

    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(discard_, &QPushButton::clicked, this, &FilingHistoryView::discard);
    connect(reconcile_, &QPushButton::clicked, this, &FilingHistoryView::reconcile);
    connect(undo_, &QPushButton::clicked, this, &FilingHistoryView::undo);
    connect(&model_, &InboxCoordinator::itemsChanged, this, &FilingHistoryView::renderReason);
    connect(&model_, &InboxCoordinator::busyChanged, this, &FilingHistoryView::renderBusy);
    connect(&model_, &InboxCoordinator::statusWritten, this, &FilingHistoryView::renderBusy);

    renderReason();
    renderSteps();
    renderActions();
    renderBusy();
}

// ---- Loading

QCoro::Task<> FilingHistoryView::load() { return loading(QPointer<FilingHistoryView>(this)); }

QCoro::Task<> FilingHistoryView::loading(QPointer<FilingHistoryView> self) {
    if (!self || !self->item_.operationID) co_return;
    // The store, not the sheet, goes to the worker: the sheet may close
    // before the read returns.
    std::shared_ptr<InboxCoordinator::Store> store = self->model_.store();
    if (!store) co_return;
    const int number = ++self->readsStarted_;
    ++self->readsRunning_;
    auto read = [store, id = *self->item_.operationID, hook = self->readHook_] {
        Reading reading;
        reading.operation = store->filingOperation(id);
        reading.steps = store->filingSteps(id);
        reading.refusal = store->filingOperationNote(id);
        if (hook) hook();
        return reading;
    };
    std::optional<Reading> reading;
    try {
        reading = co_await onInboxWorker(read);
    } catch (...) {
        // Not reported: the sheet keeps what it showed.
    }
    if (!self) co_return;
    --self->readsRunning_;
    if (reading) self->apply(*reading, number);
}

void FilingHistoryView::apply(const Reading& reading, int read) {
    // Every read has its own thread: an older one may come back after a
    // newer one, with the state from before the action the newer one
    // followed.
    if (read < readShown_) return;
    readShown_ = read;
    isFiling_ = reading.operation.has_value();
    steps_ = reading.steps;
    operationFailure_ = reading.operation ? reading.operation->failure : std::nullopt;
    refusal_ = reading.refusal;
    if (reading.operation) {
        actions_ = filingOperationActions(*reading.operation, steps_);
    } else {
        // Without a record the buttons reload the library and undo a
        // completed item's filing the way its row does.
        actions_ = {true, item_.state == document_library::LibraryItemState::completed, false};
    }
    canDiscard_ = actions_->discard;
    renderSteps();
    renderActions();
}

void FilingHistoryView::startLoad() {
    // The task runs on by itself once its handle is dropped here.
    QCoro::Task<> task = load();
}

void FilingHistoryView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (loadedOnShow_ || event->spontaneous()) return;
    loadedOnShow_ = true;
    startLoad();
}

// ---- Content

void FilingHistoryView::renderReason() {
    const auto& items = model_.items();
    const auto current = std::find_if(items.begin(), items.end(),
                                      [this](const document_library::LibraryItem& other) { return other.id == item_.id; });
    const QString reason = inTheSheetsWords(current != items.end() ? current->reason : item_.reason);
    if (reason == reasonShown_) return;
    reasonShown_ = reason;
    reason_->setFullText(reason);
    // Whether a step repeats the refusal depends on what this line says.
    if (refusal_) renderSteps();
    else fitHeight();
}

void FilingHistoryView::renderSteps() {
    while (QLayoutItem* row = stepRows_->takeAt(0)) {
        if (QWidget* widget = row->widget()) {
            // Later: its button may be the one being clicked.
            widget->hide();
            widget->deleteLater();
        }
        delete row;
    }
    for (const FilingOperationStep& step : steps_) {
        auto* block = new QWidget(stepList_);
        block->setObjectName(QStringLiteral("step"));
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        QLabel* title = plainLabel(heading(step), block);
        title->setObjectName(QStringLiteral("stepHeading"));
        makeBold(title);
        lines->addWidget(title);
        ClampedLabel* path = pathLabel(block, true);
        path->setObjectName(QStringLiteral("stepDestination"));
        makeSmall(path);
        path->setFullText(displayPath(step.destinationURL.path()));
        lines->addWidget(path);
        if (step.state == FilingStepState::completed) {
            auto* open = new QPushButton(QStringLiteral("Datei \u00F6ffnen"), block);
            open->setObjectName(QStringLiteral("openFile"));
            open->setAutoDefault(false);
            const support::FileURL url = step.destinationURL;
            connect(open, &QPushButton::clicked, this, [this, url] {
                if (const auto failure = openInDesktop(*desktop_, url)) model_.setStatus(*failure, targetPaths());
            });
            lines->addWidget(open, 0, Qt::AlignLeft);
        }
        // A failure the step met on its way stays in the journal; once the
        // step is done it no longer describes it. The failure of a refused
        // undo or discard that still holds the operation is told by the
        // refusal's line, with what holds it and the way out, and only once
        // in the sheet: not again where the reason above says it.
        std::optional<std::string> failure;
        if (step.state != FilingStepState::completed) {
            const bool refused = refusal_ && step.failure == operationFailure_;
            failure = refused ? refusal_ : FilingFailureMessage::journalFailure(step.failure);
            if (refused && inTheSheetsWords(*refusal_) == reasonShown_) failure.reset();
        }
        if (failure) {
            // It may quote a file or a folder, a refusal two of them.
            ClampedLabel* message = pathLabel(block, true);
            message->setObjectName(QStringLiteral("stepFailure"));
            makeSmall(message);
            makeOrange(message);
            message->setFullText(inTheSheetsWords(*failure));
            lines->addWidget(message);
        }
        stepRows_->addWidget(block);
        // Shown now, not in a later turn as the layout would: the sheet is
        // measured below with it, as it will be drawn.
        block->show();
    }
    stepList_->setVisible(!steps_.empty());
    discard_->setVisible(canDiscard_ && item_.operationID.has_value());
    QStringList targets;
    for (const FilingOperationStep& step : steps_) targets << displayPath(step.destinationURL.path());
    setKindredPaths(*content_, targets);
    fitHeight();
}

void FilingHistoryView::renderActions() {
    // Without an operation the two buttons would only read the nothing
    // there is again. Until the first read they act as for a filing.
    const bool hasOperation = item_.operationID.has_value();
    const bool reconcile = hasOperation && (!actions_ || actions_->reconcile);
    const bool undo = hasOperation && (!actions_ || actions_->undo);
    reconcile_->setEnabled(reconcile);
    undo_->setEnabled(undo);
    // Undo ends every unsettled state: it is the action offered first.
    setOfferedFirst(undo_, actions_ && actions_->undoFirst);
}

void FilingHistoryView::renderBusy() {
    const bool busy = model_.busy();
    content_->setEnabled(!busy);
    const QString status = inTheSheetsWords(model_.status());
    status_->setFullText(status);
    // The answers to the sheet's own buttons ("Datei öffnen" on a file that
    // is gone, a refused undo) show here, not only behind the sheet.
    status_->setVisible(answers_.answered() && filing_review::showsStatus(busy, model_.status()));
    fitHeight();
}

void FilingHistoryView::fitHeight() {
    // As high as the content needs, and while shown never lower than it
    // was: a row that goes (a step's "Datei öffnen" after an undo) leaves
    // its room, so that no button moves under the user's pointer.
    // Laid out first where shown: until its next pass the sheet's layout
    // keeps the content's height from before a line came. Not before it
    // is shown, when its style has not yet given the labels their fonts.
    if (isVisible()) {
        content_->layout()->activate();
        body_->widget()->layout()->activate();
    }
    const int needed = neededHeight();
    // Never lower than that either: a manager that answers with the size
    // from before the content came (or a user dragging the frame) would
    // otherwise squeeze every label below its lines. Never higher than the
    // screen: what does not fit there scrolls above the buttons.
    const int room = roomOnTheScreen(*this).height();
    setMinimumHeight(std::max(0, std::min(needed, room)));
    resize(kSheetWidth, std::min(room, std::max(needed, isVisible() ? height() : 0)));
    // Grown, it may reach past the screen's lower edge.
    keepInsideTheScreen(*this);
}

int FilingHistoryView::neededHeight() const {
    const auto heightOf = [](const QWidget& part) {
        return part.hasHeightForWidth() ? part.heightForWidth(kSheetWidth) : part.sizeHint().height();
    };
    return heightOf(*body_->widget()) + heightOf(*footer_);
}

QSize FilingHistoryView::sizeHint() const { return {kSheetWidth, neededHeight()}; }

int FilingHistoryView::heightForWidth(int) const { return neededHeight(); }

void FilingHistoryView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape is "Schließen", and like it does nothing while inert.
        if (close_->isEnabled() && content_->isEnabled()) reject();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- Actions: each a coordinator operation in a later turn, then a load

void FilingHistoryView::discard() {
    if (!item_.operationID) return;
    QPointer<FilingHistoryView> self(this);
    CoordinatorOperation discarding = [id = *item_.operationID](InboxCoordinator& model) {
        return model.discardFiling(id);
    };
    startLater(model_, std::move(discarding), [self] {
        if (self) self->startLoad();
    });
}

void FilingHistoryView::reconcile() {
    QPointer<FilingHistoryView> self(this);
    CoordinatorOperation reconciling = [self, filing = isFiling_,
                                        id = item_.operationID](InboxCoordinator& model) -> QCoro::Task<> {
        // As the sheet knows it when the task starts.
        const bool isFiling = self ? self->isFiling_ : filing;
        if (!isFiling) return reloadQuietly(model);
        if (!id) return nothing();
        return model.reconcileFiling(*id);
    };
    startLater(model_, std::move(reconciling), [self] {
        if (self) self->startLoad();
    });
}

std::vector<std::string> FilingHistoryView::targetPaths() const {
    std::vector<std::string> paths;
    for (const FilingOperationStep& step : steps_) paths.push_back(step.destinationURL.path());
    return paths;
}

void FilingHistoryView::undo() {
    QPointer<FilingHistoryView> self(this);
    CoordinatorOperation undoing = [self, filing = isFiling_, item = item_](InboxCoordinator& model) -> QCoro::Task<> {
        const bool isFiling = self ? self->isFiling_ : filing;
        if (!isFiling) return model.undo(item);
        if (!item.operationID) return nothing();
        return model.undoFiling(*item.operationID);
    };
    startLater(model_, std::move(undoing), [self] {
        if (self) self->startLoad();
    });
}

}  // namespace vaderuzuze::ui
