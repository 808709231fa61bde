/*
 * Shows one inbox item as a row: symbol and name on top, then the source path, the reason and the
 * line of actions. The constructor builds each widget once; afterwards render() alone derives
 * texts, colours and visibility from the held item and the coordinator's answers, and runs again
 * for a new item or changed folders. Clicks flow the other way: the actions pass the item, or a
 * changed copy of it, to the coordinator or call the callbacks given at construction, and none of
 * them alters the row's own item.
 */
#include "ui/inbox/inbox_item_row.hpp"

#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/own_names.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/actions/item_operations.hpp"
#include "ui/actions/root_operations.hpp"
#include "ui/actions/row_menu.hpp"
#include "ui/widgets/single_click_button.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryIgnoreReason;
using document_library::LibraryItemState;

constexpr int kLineSpacing = 8;
constexpr int kSymbolSize = 18;
constexpr int kNameSpacing = 12;

QPushButton* button(const char* text, const char* name, QWidget* parent) {
    auto* result = new QPushButton(QString::fromUtf8(text), parent);
    result->setObjectName(QString::fromLatin1(name));
    // No button of a row answers Enter by itself.
    result->setAutoDefault(false);
    result->setDefault(false);
    return result;
}

// The symbol drawn in one colour, as the design's single-colour symbols are.
QPixmap tinted(const QIcon& icon, const QColor& colour, int size, qreal ratio) {
    // The size is in logical pixels: 18 at a ratio of 2 asks the icon for 36 by 36 device pixels,
    // which keeps the symbol sharp on a dense screen.
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    QPainter painter(&pixmap);
    // SourceIn keeps the transparency already in the pixmap and replaces only its colour. With the
    // default mode the fill below would leave a solid square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

}  // namespace

// The coordinator is kept by reference, so it must outlive the row. The build calls below also fix
// the order of the lines from top to bottom.
InboxItemRow::InboxItemRow(InboxCoordinator& model, LibraryItem item, std::function<void()> review,
                           std::function<void()> history, std::function<void()> inspect,
                           InboxItemRowServices services, QWidget* parent)
    : QWidget(parent), model_(model), item_(std::move(item)), review_(std::move(review)),
      history_(std::move(history)), inspect_(std::move(inspect)), services_(std::move(services)) {
    setObjectName(QStringLiteral("inboxItemRow"));
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, kLineSpacing, 0, kLineSpacing);
    lines->setSpacing(kLineSpacing);
    // Not aligned to its top: so aligned it would get no more than its
    // preferred height, in which the path and the reason keep the lines
    // they take at their preferred width; the list gives the row the
    // height it needs at its width.

    buildHeader(lines);

    path_ = pathLabel(this, true);
    path_->setObjectName(QStringLiteral("path"));
    makeSmall(path_);
    makeSecondary(path_);
    lines->addWidget(path_);

    // A filed item's reason names the files it made.
    reason_ = pathLabel(this);
    reason_->setObjectName(QStringLiteral("reason"));
    makeSmall(reason_);
    lines->addWidget(reason_);

    buildActions(lines);

    // The folders decide the enabled states and the protection note.
    connect(&model_, &InboxCoordinator::rootsChanged, this, &InboxItemRow::render);
    // Comes last, since render() touches widgets from all the build steps and checks none of them
    // for null.
    render();
}

void InboxItemRow::buildHeader(QVBoxLayout* layout) {
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    symbol_ = plainLabel(QString(), this);
    symbol_->setObjectName(QStringLiteral("symbol"));
    symbol_->setFixedSize(kSymbolSize, kSymbolSize);
    header->addWidget(symbol_, 0, Qt::AlignTop);

    name_ = new ClampedLabel(2, this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    makeBold(name_);
    header->addWidget(name_, 1, Qt::AlignTop);
    header->addSpacing(kNameSpacing);

    prepare_ = button("Ablage vorbereiten\u2026", "prepare", this);
    // The callback may be empty, and calling an empty std::function throws, hence the check; the
    // history button does the same.
    connect(prepare_, &QPushButton::clicked, this, [this] {
        if (review_) review_();
    });
    header->addWidget(prepare_, 0, Qt::AlignTop);
    layout->addLayout(header);
}

void InboxItemRow::buildActions(QVBoxLayout* layout) {
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);

    openPDF_ = button("PDF ansehen", "openPDF", this);
    connect(openPDF_, &QPushButton::clicked, this, &InboxItemRow::openPDF);
    actions->addWidget(openPDF_);
    retry_ = button("Erneut pr\u00FCfen", "retry", this);
    takeSingleClicksOnly(retry_);
    connect(retry_, &QPushButton::clicked, this, &InboxItemRow::retry);
    actions->addWidget(retry_);
    // Made without a text because render() chooses between two labels by the item's state.
    historyButton_ = button("", "history", this);
    connect(historyButton_, &QPushButton::clicked, this, [this] {
        if (history_) history_();
    });
    actions->addWidget(historyButton_);
    undo_ = button(own_names::kUndo, "undo", this);
    takeSingleClicksOnly(undo_);
    connect(undo_, &QPushButton::clicked, this, &InboxItemRow::undo);
    actions->addWidget(undo_);

    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName(QStringLiteral("moreActions"));
    menuButton_->setText(QStringLiteral("Weitere Aktionen"));
    // StrongFocus includes TabFocus, the flag by which the item list collects a row's Tab stops.
    menuButton_->setFocusPolicy(Qt::StrongFocus);
    // The menu's natural width; it never stretches with the row.
    menuButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QMenu* menu = (new RowMenu(menuButton_))->menu();
    recognize_ = menu->addAction(QStringLiteral("Text lokal erkennen"), this, &InboxItemRow::recognizeText);
    analysis_ = menu->addAction(QStringLiteral("KI-Vorschlag anfordern"), this,
                                [this] { startRequestAnalysis(model_, item_); });
    menu->addSeparator();
    ignore_ = menu->addAction(QStringLiteral("Ignorieren"), this, &InboxItemRow::ignore);
    actions->addWidget(menuButton_);

    // The stretch takes the spare width, so the buttons stay at the left and the protection note
    // goes to the right edge.
    actions->addStretch(1);
    protected_ = plainLabel(QStringLiteral("Original bleibt gesch\u00FCtzt"), this);
    protected_->setObjectName(QStringLiteral("protected"));
    makeSmall(protected_);
    makeSecondary(protected_);
    actions->addWidget(protected_);
    layout->addLayout(actions);
}

// Renders without comparing old and new: InboxListCell::setItem already holds back an unchanged
// item before it calls the factory's update.
void InboxItemRow::setItem(LibraryItem item) {
    item_ = std::move(item);
    render();
}

// Sets both outcomes of each condition, so nothing of the previous item lingers when a row is
// given a new one. For example, a waiting item with an operation shows the PDF, retry and history
// buttons; once it is completed, history stays, undo appears, and the PDF and retry buttons go.
void InboxItemRow::render() {
    const LibraryItemState state = item_.state;
    const bool hasOperation = item_.operationID.has_value();
    const bool completed = state == LibraryItemState::completed;

    renderSymbol();
    name_->setFullText(QString::fromStdString(item_.proposedName));
    path_->setFullText(displayPath(item_.sourceURL.path()));
    // An operation that waits is acted on in the filing history sheet its
    // row opens; a filed item's row has its own undo.
    reason_->setFullText(QString::fromStdString(own_names::inWordsOf(
        completed ? own_names::Screen::operationHistory : own_names::Screen::filingHistory, item_.reason)));
    // Orange says the item waits for something; otherwise the reason is
    // only a note.
    if (state == LibraryItemState::waiting) {
        QPalette orange;
        orange.setColor(QPalette::WindowText, orangeColor());
        reason_->setPalette(orange);
        reason_->setForegroundRole(QPalette::WindowText);
    } else {
        // An empty palette removes the orange override, so the label inherits its colours again.
        // Without this, an item that stops waiting would keep the orange entry in its label's
        // palette.
        reason_->setPalette(QPalette());
        reason_->setForegroundRole(QPalette::PlaceholderText);
    }
    reason_->setProperty("orange", state == LibraryItemState::waiting);

    // In the inbox list, a ready or review item gets this row only if it has an operation, since
    // rowKind() makes the others comparisons. There this button therefore appears together with
    // the history button and without the menu.
    prepare_->setVisible(state == LibraryItemState::ready || state == LibraryItemState::review);
    openPDF_->setVisible(!completed);
    retry_->setVisible(state == LibraryItemState::waiting);
    // This is the button's own flag, on top of the list's disabling of the whole cell. Qt keeps a
    // button that was disabled here disabled when the cell is enabled again.
    retry_->setEnabled(model_.canRetry(item_));
    historyButton_->setVisible(hasOperation);
    historyButton_->setText(state == LibraryItemState::waiting ? QStringLiteral("Verlauf \u00F6ffnen")
                                                               : QStringLiteral("Ablageverlauf\u2026"));
    undo_->setVisible(completed);
    menuButton_->setVisible(!hasOperation && state != LibraryItemState::ignored);
    analysis_->setEnabled(hasAnalysisConsent());
    protected_->setVisible(!completed && !model_.canModify(item_));
}

void InboxItemRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A light or dark window: the symbol is drawn again in the new colours.
    if (event->type() == QEvent::PaletteChange && symbol_) {
        // Clearing the noted symbol defeats the early return in renderSymbol(), which compares
        // symbol and accent but not the colours and would otherwise keep the old pixmap.
        symbol_->setProperty("symbol", QVariant());
        renderSymbol();
    }
}

// Draws only when symbol or accent differs from what the label's properties note. A change from
// review to waiting keeps the grey "doc.text" and draws nothing; from review to ready the symbol
// stays but the accent changes, so it is drawn again. The first call finds no properties and
// draws.
void InboxItemRow::renderSymbol() {
    const bool completed = item_.state == LibraryItemState::completed;
    const bool accent = item_.state == LibraryItemState::ready;
    const char* symbol = completed ? "checkmark.circle" : "doc.text";
    if (symbol_->property("symbol").toString() == QLatin1String(symbol) &&
        symbol_->property("accent").toBool() == accent)
        return;
    const QColor colour = accent ? accentColor() : palette().color(QPalette::PlaceholderText);
    symbol_->setPixmap(tinted(symbolIcon(symbol), colour, kSymbolSize, devicePixelRatioF()));
    symbol_->setProperty("symbol", QString::fromLatin1(symbol));
    symbol_->setProperty("accent", accent);
}

// False without a folder id, and also when the coordinator no longer lists that folder. Consent is
// looked up afresh at each render, so a change of folders reaches the menu through rootsChanged.
bool InboxItemRow::hasAnalysisConsent() const {
    if (!item_.rootID) return false;
    const auto& roots = model_.roots();
    return std::any_of(roots.begin(), roots.end(), [this](const document_library::LibraryRoot& root) {
        return root.id == *item_.rootID && root.cloudAnalysisConsent;
    });
}

// ---- Actions: each is handed the item as the row shows it now.

void InboxItemRow::openPDF() {
    // The system's services are made at the first opening and kept for later ones. Only a failure
    // is written to the status; a success leaves it as it is.
    if (!services_.desktop) services_.desktop = systemDesktopServices();
    if (const auto failure = openInDesktop(*services_.desktop, item_.sourceURL)) model_.setStatus(*failure);
}

void InboxItemRow::retry() {
    // The operation captures a copy of the item and not the row, so it stays valid if the row is
    // deleted or given another item before it runs. undo() does the same.
    CoordinatorOperation operation = [item = item_](InboxCoordinator& model) { return model.retry(item); };
    startLater(model_, std::move(operation));
}

void InboxItemRow::undo() {
    CoordinatorOperation operation = [item = item_](InboxCoordinator& model) { return model.undo(item); };
    startLater(model_, std::move(operation));
}

void InboxItemRow::recognizeText() { startRecognizeText(model_, item_); }

void InboxItemRow::ignore() {
    // Only the copy is marked as ignored. The row shows the old state until setItem() brings the
    // changed item, and render() then hides the menu this action belongs to.
    LibraryItem ignored = item_;
    ignored.state = LibraryItemState::ignored;
    ignored.ignoreReason = LibraryIgnoreReason::user;
    startPersist(model_, std::move(ignored));
}

}  // namespace vaderuzuze::ui
