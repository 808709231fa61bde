#include "ui/history/operation_history_detail.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/own_names.hpp"
#include "support/date_format.hpp"
#include "ui/history/operation_history_list.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using Kind = OperationHistoryRecord::Kind;

constexpr int kHeaderIconSize = 22;
constexpr int kMargin = 24;
constexpr int kSpacing = 16;

QString dateText(const support::Date& date) {
    return QString::fromStdString(support::germanDate(date.secondsSinceReferenceDate));
}

QLabel* captionPath(const support::FileURL& url, QWidget* parent) {
    ClampedLabel* label = pathLabel(parent, true);
    makeSmall(label);
    label->setFullText(displayPath(url.path()));
    return label;
}

// A failure may quote a file or a folder, a refusal two of them.
QLabel* failureLine(const std::optional<std::string>& message, QWidget* parent) {
    if (!message) return nullptr;
    ClampedLabel* label = pathLabel(parent, true);
    label->setObjectName(QStringLiteral("failure"));
    makeSmall(label);
    makeOrange(label);
    label->setFullText(QString::fromStdString(*message));
    return label;
}

}  // namespace

OperationHistoryDetail::OperationHistoryDetail(InboxCoordinator& model, OperationHistoryRecord record,
                                               std::shared_ptr<DesktopServices> desktop,
                                               std::function<void()> refresh, QWidget* parent)
    : QWidget(parent), model_(model), record_(std::move(record)), desktop_(std::move(desktop)),
      refresh_(std::move(refresh)), answers_(model_) {
    setObjectName(QStringLiteral("operationDetail"));
    auto* parts = new QVBoxLayout(this);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(0);
    // The header and the actions stand above what scrolls, the status line
    // below it: both stay in sight however long the steps are.
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("actionsBar"));
    auto* column = new QVBoxLayout(top);
    column->setContentsMargins(kMargin, kMargin, kMargin, 0);
    column->setSpacing(kSpacing);
    parts->addWidget(top);

    // Header
    const OperationKindPresentation kind = presentation(record_.kind);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    QLabel* symbol = new QLabel(top);
    symbol->setPixmap(symbolIcon(kind.symbol).pixmap(kHeaderIconSize, kHeaderIconSize));
    header->addWidget(symbol, 0, Qt::AlignBottom);
    QLabel* title = plainLabel(kind.title, top);
    title->setObjectName(QStringLiteral("kindTitle"));
    makeBold(title, 1.5);
    header->addWidget(title, 0, Qt::AlignBaseline);
    QLabel* state = plainLabel(QString::fromStdString(OperationHistoryRecord::label(record_.state)), top);
    state->setObjectName(QStringLiteral("stateLabel"));
    makeSecondary(state);
    header->addWidget(state, 0, Qt::AlignBaseline);
    header->addStretch(1);
    column->addLayout(header);

    // Actions
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    reconcile_ = new QPushButton(QString::fromUtf8(own_names::kReconcile), top);
    reconcile_->setObjectName(QStringLiteral("reconcile"));
    actions->addWidget(reconcile_);
    // Shown only for a failed or blocked filing, but its room is kept in
    // every state and for every record: "Rückgängig" beside it stays where
    // it was when a discard ends the operation or another record is chosen.
    discard_ = new QPushButton(QString::fromUtf8(own_names::kDiscard), top);
    discard_->setObjectName(QStringLiteral("discard"));
    discard_->setToolTip(QStringLiteral("Pr\u00FCft zuerst, ob der Vorgang ohne Dateiwirkung beendet werden kann."));
    QSizePolicy keepsRoom = discard_->sizePolicy();
    keepsRoom.setRetainSizeWhenHidden(true);
    discard_->setSizePolicy(keepsRoom);
    discard_->setVisible(record_.kind == Kind::filing && (record_.state == "failed" || record_.state == "blocked"));
    actions->addWidget(discard_);
    undo_ = new QPushButton(QString::fromUtf8(own_names::kUndo), top);
    undo_->setObjectName(QStringLiteral("undo"));
    actions->addWidget(undo_);
    actions->addStretch(1);
    column->addLayout(actions);

    connect(reconcile_, &QPushButton::clicked, this, [this] {
        run([record = record_](InboxCoordinator& coordinator) { return coordinator.reconcileOperation(record); });
    });
    connect(discard_, &QPushButton::clicked, this, [this] {
        run([id = record_.id](InboxCoordinator& coordinator) { return coordinator.discardFiling(id); });
    });
    // The coordinator dispatches the undo by the record's kind.
    connect(undo_, &QPushButton::clicked, this, [this] {
        run([record = record_](InboxCoordinator& coordinator) { return coordinator.undoOperation(record); });
    });

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("detailScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll_);
    body->setObjectName(QStringLiteral("facts"));
    column = new QVBoxLayout(body);
    column->setContentsMargins(kMargin, kSpacing, kMargin, kMargin);
    column->setSpacing(kSpacing);
    parts->addWidget(scroll_, 1);

    // Facts
    auto* facts = new QVBoxLayout;
    facts->setSpacing(5);
    QLabel* source = plainLabel(QStringLiteral("Quelle"), body);
    makeBold(source);
    facts->addWidget(source);
    QLabel* sourcePath = captionPath(record_.sourceURL, body);
    sourcePath->setObjectName(QStringLiteral("sourcePath"));
    facts->addWidget(sourcePath);
    QLabel* dates = plainLabel(QStringLiteral("Erstellt: ") + dateText(record_.createdAt) +
                                   QStringLiteral(" \u00B7 Aktualisiert: ") + dateText(record_.updatedAt),
                               body);
    dates->setObjectName(QStringLiteral("dates"));
    dates->setWordWrap(true);
    makeSmall(dates);
    makeSecondary(dates);
    facts->addWidget(dates);
    QLabel* id = selectableLabel(QString::fromStdString(record_.id.text()), body);
    id->setObjectName(QStringLiteral("operationID"));
    makeSmall(id);
    makeSmall(id);
    makeSecondary(id);
    facts->addWidget(id);
    // A refused undo or discard that still holds the operation says what
    // holds it and the way out, where the stored failure names neither.
    const bool refused = record_.refusal.has_value();
    if (QLabel* failure =
            failureLine(refused ? record_.refusal : FilingFailureMessage::journalFailure(record_.failure), body))
        facts->addWidget(failure);
    column->addLayout(facts);

    // Steps
    for (const OperationHistoryStep& step : record_.steps) {
        auto* block = new QVBoxLayout;
        block->setSpacing(6);
        block->setContentsMargins(0, 4, 0, 4);
        auto* line = new QHBoxLayout;
        QLabel* heading = plainLabel(
            QString::number(step.ordinal + 1) + QStringLiteral(". ") + QString::fromStdString(step.kindLabel), body);
        heading->setObjectName(QStringLiteral("stepHeading"));
        makeBold(heading);
        line->addWidget(heading);
        line->addStretch(1);
        QLabel* stepState = plainLabel(QString::fromStdString(OperationHistoryRecord::label(step.state)), body);
        stepState->setObjectName(QStringLiteral("stepState"));
        makeSecondary(stepState);
        line->addWidget(stepState);
        block->addLayout(line);
        QLabel* destination = captionPath(step.destinationURL, body);
        destination->setObjectName(QStringLiteral("stepDestination"));
        block->addWidget(destination);
        if (step.state == "completed") {
            auto* open = new QPushButton(QStringLiteral("Datei \u00F6ffnen"), body);
            open->setObjectName(QStringLiteral("openFile"));
            open->setAutoDefault(false);
            connect(open, &QPushButton::clicked, this, [this, url = step.destinationURL] {
                if (const auto failure = openInDesktop(*desktop_, url)) model_.setStatus(*failure, targetPaths());
            });
            block->addWidget(open, 0, Qt::AlignLeft);
        }
        // A completed step's old failure no longer describes it; the
        // failure of the refusal above is not said twice.
        const bool saidAbove = refused && step.failure == record_.failure;
        if (step.state != "completed" && !saidAbove)
            if (QLabel* failure = failureLine(FilingFailureMessage::journalFailure(step.failure), body))
                block->addWidget(failure);
        column->addLayout(block);
    }

    column->addStretch(1);
    scroll_->setWidget(body);

    // The running operation's progress, under the steps.
    // A status may name a file.
    statusLine_ = new QWidget(this);
    auto* statusRoom = new QVBoxLayout(statusLine_);
    statusRoom->setContentsMargins(kMargin, 0, kMargin, kMargin);
    status_ = pathLabel(statusLine_, true);
    status_->setObjectName(QStringLiteral("status"));
    makeSmall(status_);
    makeSecondary(status_);
    statusRoom->addWidget(status_);
    parts->addWidget(statusLine_);

    QStringList targets;
    for (const OperationHistoryStep& step : record_.steps) targets << displayPath(step.destinationURL.path());
    setKindredPaths(*this, targets);

    render();
}

int OperationHistoryDetail::leastWidth() const {
    // What scrolls is never scrolled sideways: it needs its own least
    // width beside the scroll bar.
    const int scrolled = scroll_->widget()->minimumSizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width();
    return std::max(scrolled, layout()->itemAt(0)->minimumSize().width());
}

void OperationHistoryDetail::render() {
    const bool busy = model_.busy();
    reconcile_->setEnabled(record_.canReconcile() && !busy);
    discard_->setEnabled(record_.canDiscard() && !busy);
    undo_->setEnabled(record_.canUndo() && !busy);
    // Undo ends whatever state it applies to: the action offered first.
    setOfferedFirst(undo_, record_.undoFirst());
    status_->setFullText(QString::fromStdString(model_.status()));
    statusLine_->setVisible(busy && answers_.answered());
}

std::vector<std::string> OperationHistoryDetail::targetPaths() const {
    std::vector<std::string> paths;
    for (const OperationHistoryStep& step : record_.steps) paths.push_back(step.destinationURL.path());
    return paths;
}

void OperationHistoryDetail::run(CoordinatorOperation operation) {
    // The refresh belongs to the screen, which guards it against its own
    // end; the operation runs to its end either way.
    startLater(model_, std::move(operation), refresh_);
}

}  // namespace vaderuzuze::ui
