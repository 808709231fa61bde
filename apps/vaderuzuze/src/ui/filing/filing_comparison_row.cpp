/*
 * Shows one library item as a card: where the file lies now, the proposed name and folders, and
 * the buttons to accept, edit or change the proposal. render() derives the card from item_, the
 * model and the last target check; model signals, setItem() and the checks lead to it. The check
 * runs on the inbox worker in a coroutine, and checkGeneration_ lets only the newest result in.
 * The actions pass copies of the item to start functions and leave item_ alone; a changed item
 * comes back through setItem(). The width decides whether the columns stand side by side or
 * stacked.
 */
#include "ui/filing/filing_comparison_row.hpp"

#include <QAction>
#include <QBoxLayout>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include <algorithm>
#include <utility>

#include "coordinator/filing/filing_target_validation.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "support/paths.hpp"
#include "ui/filing/filing_comparison_rules.hpp"
#include "ui/actions/item_operations.hpp"
#include "ui/actions/row_menu.hpp"
#include "ui/widgets/single_click_button.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/text_styles.hpp"
#include "ui/widgets/vaderuzuze_button_style.hpp"

namespace vaderuzuze::ui {
namespace {

namespace rules = filing_comparison;
namespace texts = filing_comparison::texts;
using document_library::LibraryIgnoreReason;
using document_library::LibraryItemState;

// The card and its arrangements.
constexpr int kMargin = 22;
constexpr int kCardSpacing = 12;
constexpr int kCornerRadius = 16;
constexpr int kColumnSpacing = 24;
constexpr int kStackSpacing = 16;
// Least widths of the two text columns, applied only while they stand side by side; contents that
// need more raise them.
constexpr int kCurrentMinimum = 260;
constexpr int kProposalMinimum = 300;
constexpr int kActionWidth = 125;
constexpr int kArrowSize = 16;
// Added to the arrow's height: the label is 16 + 26 = 42 pixels tall with the arrow at its bottom,
// which brings it down from the heading's level towards the file names.
constexpr int kArrowOffset = 26;
constexpr int kActionOffset = 20;

// Starts from the widget's present font, so the family and the other attributes stay as they were.
void setPixelFont(QWidget* widget, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    widget->setFont(font);
}

QLabel* heading(const char* text, QWidget* parent) {
    QLabel* label = plainLabel(QString::fromUtf8(text), parent);
    setPixelFont(label, 12, QFont::Medium);
    makeSecondary(label);
    return label;
}

// A file name: wrapping onto a second line, and ending there in "…" when
// still too long (a long name without blanks held the row wider than the
// window), the whole name as its tool tip.
ClampedLabel* fileNameLabel(QWidget* parent) { return pathLabel(parent, true, 2); }

QLabel* caption(const char* text, QWidget* parent) {
    QLabel* label = plainLabel(QString::fromUtf8(text), parent);
    label->setWordWrap(true);
    makeSecondary(label);
    return label;
}

QVBoxLayout* column(QWidget* widget, int spacing, Qt::Alignment alignment) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(alignment);
    return layout;
}

QPushButton* styledButton(const char* text, bool prominent, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    VaderuzuzeButtonStyle::apply(button, prominent);
    return button;
}

void setColour(QLabel* label, bool orange) {
    // Only the one role is the label's own; the rest follows the window's
    // palette, light or dark. Secondary is a role of it, orange is fixed.
    QPalette own;
    // Beginning with an empty palette also drops the orange that an earlier call may have set.
    if (orange) own.setColor(QPalette::WindowText, orangeColor());
    label->setPalette(own);
    label->setForegroundRole(orange ? QPalette::WindowText : QPalette::PlaceholderText);
}

// The menu's symbol. Qt's own stand-in, used where the icon theme has
// none, is drawn dark whatever the palette, so it is drawn here in the
// window's text colour instead: three dots.
QIcon menuSymbol(const QPalette& palette) {
    if (!symbolFallsBack("ellipsis")) return symbolIcon("ellipsis");
    QPixmap dots(16, 16);
    dots.fill(Qt::transparent);
    QPainter painter(&dots);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(primaryColor(palette));
    // The centres lie 5 pixels apart about the middle of the 16-pixel square; with a radius of 1.6
    // the dots reach from 1.4 to 14.6 and are not cut off.
    for (const int x : {3, 8, 13}) painter.drawEllipse(QPointF(x, 8), 1.6, 1.6);
    return QIcon(dots);
}

}  // namespace

// Works from its input alone and touches no widget, so it can run on the inbox worker. An empty
// result means that no problem was found.
std::optional<std::string> standardTargetCheck(const TargetCheckInput& input) {
    return FilingTargetValidation::problem(input.source, input.name, input.destinations, input.retainSource);
}

// The order matters: the columns come first because arrange() and render() use their widgets, and
// startTargetCheck() comes last because it renders the card for the first time. The model is held
// by reference and must outlive the row.
FilingComparisonRow::FilingComparisonRow(InboxCoordinator& model, LibraryItem item, std::function<void()> edit,
                                         FilingComparisonRowServices services, QWidget* parent)
    : QFrame(parent), model_(model), item_(std::move(item)), edit_(std::move(edit)),
      services_(std::move(services)) {
    setObjectName(QStringLiteral("filingComparisonRow"));
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    card->setSpacing(kCardSpacing);
    // The row decides its arrangement from its width, so the wide
    // arrangement's minimum must not hold the row wide.
    card->setSizeConstraint(QLayout::SetNoConstraint);

    // One layout serves both arrangements: arrange() only turns its direction, so the widgets are
    // never rebuilt when the width changes.
    comparison_ = new QBoxLayout(QBoxLayout::LeftToRight);
    currentColumn_ = new QWidget(this);
    buildCurrentColumn(currentColumn_);
    arrow_ = plainLabel(QString(), this);
    arrow_->setObjectName(QStringLiteral("arrow"));
    arrow_->setPixmap(symbolIcon("arrow.right").pixmap(kArrowSize, kArrowSize));
    arrow_->setFixedSize(kArrowSize, kArrowSize + kArrowOffset);
    arrow_->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    proposalColumn_ = new QWidget(this);
    buildProposalColumn(proposalColumn_);
    actionColumn_ = new QWidget(this);
    buildActionColumn(actionColumn_);
    // The two text columns share the spare width evenly through their stretch of 1; the arrow and
    // the actions, with 0, take none of it.
    comparison_->addWidget(currentColumn_, 1, Qt::AlignTop);
    comparison_->addWidget(arrow_, 0, Qt::AlignTop);
    comparison_->addWidget(proposalColumn_, 1, Qt::AlignTop);
    comparison_->addWidget(actionColumn_, 0, Qt::AlignTop);
    card->addLayout(comparison_);

    status_ = new ClampedLabel(2, this);
    status_->setObjectName(QStringLiteral("status"));
    setPixelFont(status_, 11);
    // Two lines whether or not they are used, so rows keep their height.
    reserveLines(status_, 2);
    card->addWidget(status_);
    // The card takes ownership of the layout that buildBottomLine() returns without a parent.
    card->addLayout(buildBottomLine());

    // Screen order, whatever the arrangement.
    setTabOrder(openPDF_, chooseFolder_);
    setTabOrder(chooseFolder_, copy_);
    setTabOrder(copy_, move_);
    setTabOrder(move_, accept_);
    setTabOrder(accept_, editButton_);
    setTabOrder(editButton_, menuButton_);

    // The row starts in the wide arrangement; resizeEvent() switches it once a real width turns
    // out too small.
    arrange(true);
    // These signals announce changes to facts that render() reads afresh from the model, so none
    // of them needs to carry a value.
    for (auto signal : {&InboxCoordinator::pendingDecisionsChanged, &InboxCoordinator::filingErrorsChanged,
                        &InboxCoordinator::busyChanged, &InboxCoordinator::rootsChanged})
        connect(&model_, signal, this, &FilingComparisonRow::render);
    // A reload can leave this row's key as it was, so it leads to a fresh target check and not
    // merely to another render.
    connect(&model_, &InboxCoordinator::itemsChanged, this, &FilingComparisonRow::libraryReloaded);
    startTargetCheck();
}

void FilingComparisonRow::buildCurrentColumn(QWidget* widget) {
    // At the top by the stretch at its end, not by its layout's alignment:
    // a layout aligned to its top gets no more than its preferred height,
    // and a path's lines at a narrower width would be cut off.
    QVBoxLayout* layout = column(widget, 8, {});
    layout->addWidget(heading(texts::kCurrent, widget));
    fileName_ = fileNameLabel(widget);
    fileName_->setObjectName(QStringLiteral("fileName"));
    setPixelFont(fileName_, 15, QFont::DemiBold);
    layout->addWidget(fileName_);
    folder_ = pathLabel(widget, true);
    folder_->setObjectName(QStringLiteral("folder"));
    makeSecondary(folder_);
    layout->addWidget(folder_);
    openPDF_ = styledButton(texts::kOpenPDF, false, widget);
    openPDF_->setObjectName(QStringLiteral("openPDF"));
    openPDF_->setIcon(symbolIcon("doc.text.magnifyingglass"));
    connect(openPDF_, &QPushButton::clicked, this, &FilingComparisonRow::openPDF);
    layout->addWidget(openPDF_, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

void FilingComparisonRow::buildProposalColumn(QWidget* widget) {
    // At the top as the current column is.
    QVBoxLayout* layout = column(widget, 8, {});
    layout->addWidget(heading(texts::kProposal, widget));
    proposedName_ = fileNameLabel(widget);
    proposedName_->setObjectName(QStringLiteral("proposedName"));
    setPixelFont(proposedName_, 15, QFont::DemiBold);
    layout->addWidget(proposedName_);
    // Stays empty here; renderDestinations() fills it. As a layout of its own it keeps the folders
    // between the name and the buttons however often they are rebuilt.
    destinationBlocks_ = new QVBoxLayout;
    destinationBlocks_->setSpacing(8);
    layout->addLayout(destinationBlocks_);

    // Offered only while the proposal has no destination; render() hides it otherwise.
    chooseFolder_ = styledButton(texts::kChooseFolder, false, widget);
    chooseFolder_->setObjectName(QStringLiteral("chooseFolder"));
    chooseFolder_->setIcon(symbolIcon("folder.badge.questionmark"));
    connect(chooseFolder_, &QPushButton::clicked, this, &FilingComparisonRow::chooseDestination);
    layout->addWidget(chooseFolder_, 0, Qt::AlignLeft);

    auto* retention = new QHBoxLayout;
    retention->setContentsMargins(0, 4, 0, 0);
    retention->setSpacing(6);
    copy_ = styledButton(texts::kCopy, false, widget);
    copy_->setObjectName(QStringLiteral("copy"));
    // Must follow styledButton(), which applies the style fetched here. render() uses the kept
    // pointer to change the selection without styling the button anew.
    copyStyle_ = VaderuzuzeButtonStyle::of(copy_);
    move_ = styledButton(texts::kMove, false, widget);
    move_->setObjectName(QStringLiteral("move"));
    moveStyle_ = VaderuzuzeButtonStyle::of(move_);
    // Acts only while the proposal moves the file, so a click on the choice already made saves
    // nothing.
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (rules::proposalMoves(item_)) saveRetention(true);
    });
    // Asks canModify() again, although render() disables the button by the same test: the model's
    // answer may have changed since the last render.
    connect(move_, &QPushButton::clicked, this, [this] {
        if (rules::keepsSource(item_) && model_.canModify(item_)) saveRetention(false);
    });
    retention->addWidget(copy_, 0, Qt::AlignVCenter);
    retention->addWidget(move_, 0, Qt::AlignVCenter);
    retention->addStretch(1);
    layout->addLayout(retention);

    // Created empty; render() fills in the sentence for keeping or moving the original.
    retentionCaption_ = caption("", widget);
    retentionCaption_->setObjectName(QStringLiteral("retentionCaption"));
    layout->addWidget(retentionCaption_);
    protectedCaption_ = caption(texts::kProtected, widget);
    protectedCaption_->setObjectName(QStringLiteral("protectedCaption"));
    layout->addWidget(protectedCaption_);
    compressionCaption_ = caption(texts::kCompressionCaption, widget);
    compressionCaption_->setObjectName(QStringLiteral("compressionCaption"));
    layout->addWidget(compressionCaption_);
    layout->addStretch(1);
}

void FilingComparisonRow::buildActionColumn(QWidget* widget) {
    QVBoxLayout* layout = column(widget, 10, Qt::AlignHCenter | Qt::AlignTop);
    accept_ = styledButton(texts::kAccept, true, widget);
    accept_->setObjectName(QStringLiteral("accept"));
    takeSingleClicksOnly(accept_);
    connect(accept_, &QPushButton::clicked, this, &FilingComparisonRow::accept);
    layout->addWidget(accept_, 0, Qt::AlignHCenter);
    editButton_ = styledButton(texts::kEdit, false, widget);
    editButton_->setObjectName(QStringLiteral("edit"));
    // The callback may be empty; the click then does nothing.
    connect(editButton_, &QPushButton::clicked, this, [this] {
        if (edit_) edit_();
    });
    layout->addWidget(editButton_, 0, Qt::AlignHCenter);
}

QLayout* FilingComparisonRow::buildBottomLine() {
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    QLabel* info = plainLabel(QString(), this);
    info->setPixmap(symbolIcon("info.circle").pixmap(14, 14));
    line->addWidget(info, 0, Qt::AlignTop);
    reason_ = pathLabel(this, true);
    reason_->setObjectName(QStringLiteral("reason"));
    setPixelFont(reason_, 12);
    makeSecondary(reason_);
    line->addWidget(reason_, 1, Qt::AlignTop);
    line->addSpacing(8);

    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName(QStringLiteral("moreActions"));
    menuButton_->setIcon(menuSymbol(palette()));
    menuButton_->setAutoRaise(true);
    menuButton_->setToolTip(QString::fromUtf8(texts::kMoreActions));
    menuButton_->setAccessibleName(QString::fromUtf8(texts::kMoreActions));
    menuButton_->setFocusPolicy(Qt::StrongFocus);
    QMenu* menu = (new RowMenu(menuButton_))->menu();
    recognize_ = menu->addAction(QString::fromUtf8(texts::kRecognizeText), this, &FilingComparisonRow::recognizeText);
    // Kept as a member because render() enables it only with the root's consent to cloud analysis.
    // While the model is busy the whole menu button is disabled instead.
    analysis_ = menu->addAction(QString::fromUtf8(texts::kRequestAnalysis), this, &FilingComparisonRow::requestAnalysis);
    menu->addSeparator();
    ignore_ = menu->addAction(QString::fromUtf8(texts::kIgnore), this, &FilingComparisonRow::ignore);
    line->addWidget(menuButton_, 0, Qt::AlignTop);
    return line;
}

// The design's least width for columns side by side: 22 + 260 + 24 + 16 + 24 + 300 + 24 + 125 + 22
// = 817.
int FilingComparisonRow::wideArrangementWidth() {
    return kMargin + kCurrentMinimum + kColumnSpacing + kArrowSize + kColumnSpacing + kProposalMinimum +
           kColumnSpacing + kActionWidth + kMargin;
}

// The same sum with the columns' real needs. If the proposal column needs 380 and the current one
// no more than 260, the result is 817 + 80 = 897; it is never below wideArrangementWidth().
int FilingComparisonRow::wideMinimumWidth() const {
    // What the columns' own contents need may be more than the design's
    // minimum widths (a long unbreakable name).
    return kMargin + std::max(kCurrentMinimum, currentColumn_->minimumSizeHint().width()) + kColumnSpacing +
           kArrowSize + kColumnSpacing + std::max(kProposalMinimum, proposalColumn_->minimumSizeHint().width()) +
           kColumnSpacing + kActionWidth + kMargin;
}

// The widest column plus both margins: columns that need 180, 240 and 110 give 240 + 44 = 284.
// Reporting the wide minimum here would keep a parent layout from ever making the row narrow
// enough to stack.
QSize FilingComparisonRow::minimumSizeHint() const {
    // The narrow arrangement's width: the row can always fall back to it.
    const int width = std::max({currentColumn_->minimumSizeHint().width(),
                                proposalColumn_->minimumSizeHint().width(),
                                actionColumn_->minimumSizeHint().width()});
    return {width + 2 * kMargin, QFrame::minimumSizeHint().height()};
}

// Called by arrange() and again at the end of render(), because new names and paths change what
// the contents need. In the narrow arrangement 0 lifts the explicit minimum, so the contents' own
// need counts again.
void FilingComparisonRow::applyColumnMinimums() {
    // An explicit minimum replaces what the column's contents need, so it
    // must never be less than that: a button that cannot shrink (the folder
    // choice) would otherwise be cut off.
    currentColumn_->setMinimumWidth(wide_ ? std::max(kCurrentMinimum, currentColumn_->minimumSizeHint().width()) : 0);
    proposalColumn_->setMinimumWidth(wide_ ? std::max(kProposalMinimum, proposalColumn_->minimumSizeHint().width())
                                           : 0);
}

// Sets every property in which the arrangements differ, in both directions, so nothing of the
// previous arrangement remains.
void FilingComparisonRow::arrange(bool wide) {
    wide_ = wide;
    comparison_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    comparison_->setSpacing(wide ? kColumnSpacing : kStackSpacing);
    arrow_->setVisible(wide);
    applyColumnMinimums();
    if (wide) {
        // A fixed width sets the minimum and the maximum at once, which is why the other branch
        // has to release both.
        actionColumn_->setFixedWidth(kActionWidth);
    } else {
        actionColumn_->setMinimumWidth(0);
        actionColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    actionColumn_->layout()->setContentsMargins(0, wide ? kActionOffset : 0, 0, 0);
    // The size hints have changed with the arrangement, so the parent layout must ask for them
    // again.
    updateGeometry();
}

void FilingComparisonRow::resizeEvent(QResizeEvent* event) {
    const int width = event->size().width();
    // Both limits must be met. With short contents a width of 816 stacks the columns and 817 sets
    // them side by side; if the contents need 897, the row stays stacked up to 896.
    const bool wide = width >= wideArrangementWidth() && width >= wideMinimumWidth();
    // arrange() itself asks for a new layout, so it runs only when the choice changes and not on
    // every resize.
    if (wide != wide_) arrange(wide);
    QFrame::resizeEvent(event);
}

void FilingComparisonRow::changeEvent(QEvent* event) {
    // The drawn dots have the text colour fixed in their pixmap, so a new palette needs a new
    // icon.
    if (event->type() == QEvent::PaletteChange) menuButton_->setIcon(menuSymbol(palette()));
    QFrame::changeEvent(event);
}

void FilingComparisonRow::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // Drawn again after a reload it missed: one check, after the paint.
    if (targetStale_) {
        // Cleared before the call is posted, so another paint in the meantime does not post a
        // second check.
        targetStale_ = false;
        QMetaObject::invokeMethod(this, &FilingComparisonRow::runCheck, Qt::QueuedConnection);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Fill and border are the text colour at 3.5 and 5.5 percent opacity, so the card stands out
    // slightly in light and dark palettes alike.
    QColor fill = primaryColor(palette());
    fill.setAlphaF(0.035f);
    QColor border = primaryColor(palette());
    border.setAlphaF(0.055f);
    painter.setPen(QPen(border, 1.0));
    painter.setBrush(fill);
    // The pen is 1 pixel wide and centred on the outline. Moving the outline in by 0.5 keeps the
    // whole border inside the widget: at a width of 900 it runs from 0.5 to 899.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

// checkedKey_ is the key of the last check begun for a new target. If the new item has the same
// key, the known result still applies and drawing is enough; otherwise the row goes back to
// checking.
void FilingComparisonRow::setItem(LibraryItem item) {
    item_ = std::move(item);
    if (rules::targetKey(item_) != checkedKey_)
        startTargetCheck();
    else
        render();
}

// Can be called at any time and any number of times: it reads the item, the model and the check's
// result and writes only to widgets. What is costly to redraw or rebuild is compared with its last
// state first.
void FilingComparisonRow::render() {
    const std::vector<support::FileURL> folders = rules::destinations(item_);
    const bool keep = rules::keepsSource(item_);
    const bool canModify = model_.canModify(item_);

    fileName_->setFullText(displayPath(item_.sourceURL.lastPathComponent()));
    folder_->setFullText(displayPath(item_.sourceURL.deletingLastPathComponent().path()));
    proposedName_->setFullText(QString::fromStdString(item_.proposedName));
    renderDestinations(folders);
    chooseFolder_->setVisible(folders.empty());

    // The styles draw the choice; the buttons are drawn again only when it
    // changed (each render of a busy change repainted every row's card).
    const bool moves = rules::proposalMoves(item_);
    if (copyStyle_->selected() != keep) {
        copyStyle_->setSelected(keep);
        copy_->update();
    }
    if (moveStyle_->selected() != moves) {
        moveStyle_->setSelected(moves);
        move_->update();
    }
    copy_->setAccessibleDescription(keep ? QString::fromUtf8(texts::kSelected) : QString());
    move_->setAccessibleDescription(moves ? QString::fromUtf8(texts::kSelected) : QString());
    // Only Move is disabled for a file that may not be modified; Copy leaves the original in place
    // and stays available.
    move_->setEnabled(canModify);
    retentionCaption_->setText(QString::fromUtf8(keep ? texts::kKeepsOriginal : texts::kMovesOriginal));
    protectedCaption_->setVisible(!canModify);
    compressionCaption_->setVisible(rules::compression(item_));

    // Looked up by the item's id; end() means that this item has no filing error, and the fact
    // then stays empty.
    const auto error = model_.filingErrors().find(item_.id);
    rules::RowFacts facts;
    facts.canReadContent = model_.canReadContent(item_.sourceURL, item_.rootID);
    facts.canModify = canModify;
    facts.checkingTarget = checkingTarget_;
    facts.targetProblem = targetProblem_;
    facts.pendingDecision = model_.pendingDecisions().count(item_.id) > 0;
    if (error != model_.filingErrors().end()) facts.filingError = error->second;

    // Any blocking reason disables the button. The status line below is worked out from the same
    // facts, so both reflect one moment.
    accept_->setEnabled(!rules::blockedReason(item_, facts));
    setPlainToolTip(accept_, QString::fromStdString(rules::operationDescription(item_)));

    const rules::DecisionStatus status = rules::decisionStatus(item_, facts);
    status_->setFullText(QString::fromStdString(status.text));
    setColour(status_, status.orange);
    // The visible line may be cut after two lines, so the help text goes both to the tool tip and
    // to the accessible name.
    const QString help = QString::fromStdString(rules::statusHelpText(status.text));
    setPlainToolTip(status_, help);
    status_->setAccessibleName(help);

    reason_->setFullText(QString::fromStdString(item_.reason));
    menuButton_->setEnabled(!model_.busy());
    analysis_->setEnabled(hasAnalysisConsent());
    // Comes last because the texts set above may have changed the least widths the columns need.
    applyColumnMinimums();
}

// The folders must be those of item_, since the captions are taken from it. Nothing is rebuilt
// while captions and paths equal those shown last, which spares the widgets on the many renders
// that concern other facts.
void FilingComparisonRow::renderDestinations(const std::vector<support::FileURL>& folders) {
    // Captions and folders are paired by index, so there must be a caption for each folder, in the
    // same order; an empty caption means that the block gets no caption label.
    const std::vector<std::string> captions = rules::destinationCaptions(item_);
    std::vector<std::pair<std::string, std::string>> shown;
    for (std::size_t index = 0; index < folders.size(); ++index)
        shown.emplace_back(captions[index], folders[index].path());
    if (shown == shownDestinations_) return;
    shownDestinations_ = shown;

    // takeAt() only removes the entry from the layout. The widget still belongs to the column and
    // would stay on screen, so both are deleted here.
    while (QLayoutItem* entry = destinationBlocks_->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    for (const auto& [captionText, path] : shown) {
        auto* block = new QWidget(proposalColumn_);
        block->setObjectName(QStringLiteral("destination"));
        // Given the height its path takes at its width.
        QVBoxLayout* layout = column(block, 3, {});
        if (!captionText.empty()) {
            QLabel* label = caption(captionText.c_str(), block);
            label->setObjectName(QStringLiteral("destinationCaption"));
            layout->addWidget(label);
        }
        ClampedLabel* destination = pathLabel(block, true);
        destination->setObjectName(QStringLiteral("destinationPath"));
        destination->setFullText(displayPath(path));
        layout->addWidget(destination);
        destinationBlocks_->addWidget(block);
    }
    QStringList paths;
    for (const support::FileURL& folder : folders) paths << displayPath(folder.path());
    setKindredPaths(*proposalColumn_, paths);
}

// False for an item without a root and for one whose root is no longer in the model's list;
// otherwise the root's own consent decides.
bool FilingComparisonRow::hasAnalysisConsent() const {
    if (!item_.rootID) return false;
    const auto& roots = model_.roots();
    return std::any_of(roots.begin(), roots.end(), [this](const document_library::LibraryRoot& root) {
        return root.id == *item_.rootID && root.cloudAnalysisConsent;
    });
}

// ---- Target check

void FilingComparisonRow::startTargetCheck() {
    checkedKey_ = rules::targetKey(item_);
    checkingTarget_ = true;
    render();
    runCheck();
}

void FilingComparisonRow::libraryReloaded() {
    // Several reloads before the posted call runs lead to a single check; the call resets the flag
    // when it begins.
    if (recheckPosted_) return;
    recheckPosted_ = true;
    // Once the list handed every row its new value: a row whose key
    // changed has begun a check of its own by then and needs no second.
    const std::uint64_t generation = checkGeneration_;
    // Posted with the row as its context, so Qt drops the call if the row is deleted first. The
    // generation shows whether a check began in between: posted at 4 and run at 5, the call does
    // nothing, because setItem() has already seen to it.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            recheckPosted_ = false;
            if (generation != checkGeneration_) return;
            // Only rows the user can see ask the worker now; the others
            // (hidden, or scrolled away in a long list) once they are
            // drawn again.
            if (isVisible() && !visibleRegion().isEmpty())
                runCheck();
            else
                targetStale_ = true;
        },
        Qt::QueuedConnection);
}

void FilingComparisonRow::runCheck() {
    targetStale_ = false;
    // Counting up outdates every check still under way. Those are not cancelled;
    // finishTargetCheck() ignores their results when they arrive.
    const std::uint64_t generation = ++checkGeneration_;
    // Taken as a snapshot on the row's thread, so the worker never reads item_ while setItem()
    // replaces it.
    TargetCheckInput input{item_.sourceURL, item_.proposedName, rules::destinations(item_),
                           rules::keepsSource(item_)};
    // The task runs on by itself; its handle is not kept.
    QCoro::Task<> task = runTargetCheck(QPointer<FilingComparisonRow>(this), generation, services_.checkTarget,
                                        std::move(input));
}

// The parameters are taken by value and thus live in the coroutine's own frame, not in the row or
// in the caller. The code after the wait touches widgets, so it has to resume on the row's thread.
QCoro::Task<> FilingComparisonRow::runTargetCheck(QPointer<FilingComparisonRow> row, std::uint64_t generation,
                                                  TargetCheck check, TargetCheckInput input) {
    // Copies only: the row may be gone before the worker returns.
    auto work = [check = std::move(check), input = std::move(input)] { return check(input); };
    std::optional<std::string> problem;
    // A check that throws is reported as a problem. Without this the result would never be
    // delivered, and a row drawn as checking would stay so.
    try {
        problem = co_await onInboxWorker(work);
    } catch (...) {
        problem = texts::kCheckFailed;
    }
    // The guarded pointer is null once the row is deleted; the result is then dropped.
    if (row) row->finishTargetCheck(generation, std::move(problem));
}

// Takes in the result of the newest check only. If checks 6 and 7 overlap and 6 ends last, its
// result is ignored and that of 7 stays.
void FilingComparisonRow::finishTargetCheck(std::uint64_t generation, std::optional<std::string> problem) {
    // A newer check runs: this result is stale.
    if (generation != checkGeneration_) return;
    targetProblem_ = std::move(problem);
    checkingTarget_ = false;
    render();
}

// ---- Actions

void FilingComparisonRow::openPDF() {
    // Created at the first use unless the caller supplied one, and then kept for later clicks.
    if (!services_.desktop) services_.desktop = systemDesktopServices();
    if (const auto failure = openInDesktop(*services_.desktop, item_.sourceURL)) model_.setStatus(*failure);
}

void FilingComparisonRow::chooseDestination() {
    // The panel runs its own event loop, in which a reload may delete this
    // row. So the row only hands the window what the choice needs: the
    // window opens the panel in a later turn, as its own, and saves the
    // choice without the row.
    QWidget* window = this->window();
    // The item and the chooser are copies, so the row may be gone when this runs. The model is
    // captured by reference and must still exist then. The call is posted to the window, so it is
    // dropped if the window is deleted first.
    auto choose = [&model = model_, item = item_, chooser = services_.chooseFolder, window] {
        const std::optional<support::FileURL> chosen =
            chooser(window, FolderPanel{std::nullopt, QString::fromUtf8(texts::kChooserConfirm), false});
        // Leaving the panel without a choice saves nothing.
        if (!chosen) return;
        // Links are resolved before saving, so the proposal names the real folder: choosing a link
        // that points to /data/letters saves /data/letters.
        const support::FileURL folder =
            support::FileURL::fromPath(support::standardizedPath(support::resolvingSymlinks(chosen->path())), true);
        // The chosen folder becomes the only destination; name, retention and compression stay as
        // they were at the click.
        startSaveFilingProposal(model, FilingRequest{item, item.proposedName, {folder}, rules::keepsSource(item),
                                                     rules::compression(item)});
    };
    QMetaObject::invokeMethod(window, std::move(choose), Qt::QueuedConnection);
}

// Changes the retention and keeps name and destinations. The compression is worked out for the new
// choice instead of being carried over. The buttons show the new selection only once setItem()
// brings the saved item.
void FilingComparisonRow::saveRetention(bool keepSource) {
    startSaveFilingProposal(model_, FilingRequest{item_, item_.proposedName, rules::destinations(item_), keepSource,
                                                  rules::compressionForRetention(item_, keepSource)});
}

// Files the proposal as the card shows it: name, folders and retention come from the same rules
// that render() and the target check use.
void FilingComparisonRow::accept() {
    startFile(model_, FilingRequest{item_, item_.proposedName, rules::destinations(item_), rules::keepsSource(item_),
                                    rules::compression(item_)});
}

void FilingComparisonRow::recognizeText() { startRecognizeText(model_, item_); }

void FilingComparisonRow::requestAnalysis() { startRequestAnalysis(model_, item_); }

void FilingComparisonRow::ignore() {
    // Changed on a copy, so the row goes on showing the item as it was until the list hands it a
    // new one. The reason records that the user chose this.
    LibraryItem ignored = item_;
    ignored.state = LibraryItemState::ignored;
    ignored.ignoreReason = LibraryIgnoreReason::user;
    startPersist(model_, std::move(ignored));
}

}  // namespace vaderuzuze::ui
