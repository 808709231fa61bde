/*
 * Builds a modal-style dialog from a header, a scrolling body of four sections and a footer, and
 * drives its controls from one choice held in memory. An edit changes the choice first and then
 * runs one render pass, which also reads the coordinator's flags and the item's live state; the
 * coordinator's signals start the same pass. Filing, saving and drafting a profile copy the choice
 * into a request, post it to the coordinator's event loop and go on there as coroutines. These
 * hold guarded pointers, since coordinator and dialog can both vanish while they wait.
 */
#include "ui/filing/filing_review_sheet.hpp"


#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>

#include "coordinator/filing/stored_item_check.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_workflow/pdf_filename.hpp"
#include "support/paths.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/disclosure_section.hpp"
#include "ui/filing/filing_profile_sheet.hpp"
#include "ui/widgets/sheet_presentation.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"
#include "ui/widgets/vaderuzuze_button_style.hpp"

namespace vaderuzuze::ui {
namespace {

namespace rules = filing_review;
namespace texts = filing_review::texts;
using document_library::FilingProfile;
using document_library::LibraryItem;
using support::FileURL;

constexpr int kPadding = 24;
constexpr int kHeaderSpacing = 6;
constexpr int kSectionSpacing = 24;
constexpr int kLineSpacing = 10;
constexpr int kBlockSpacing = 4;
constexpr int kPanelPadding = 16;
constexpr int kPanelRadius = 12;
// A fraction of full alpha: 0.04 is about 10 of 255.
constexpr double kPanelOpacity = 0.04;
constexpr int kAdvancedSpacing = 12;
constexpr int kFooterPadding = 20;
constexpr int kTitlePixels = 24;
constexpr int kSymbolSize = 16;

// The texts are UTF-8 and may hold umlauts, hence fromUtf8; the object names further down are
// plain ASCII and go through fromLatin1.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

QLabel* line(const QString& content, QWidget* parent, bool selectable = false) {
    QLabel* label = selectable ? selectableLabel(content, parent) : plainLabel(content, parent);
    label->setWordWrap(true);
    return label;
}

// A name or a path, or a text that may quote one: it never carries the
// steps past the sheet's edge (pathLabel).
ClampedLabel* nameLine(const QString& content, QWidget* parent, bool selectable = false) {
    ClampedLabel* label = pathLabel(parent, selectable);
    label->setFullText(content);
    return label;
}

// Hands back the pointer in its own type, so a label can be named inside an addWidget call or an
// assignment and still be used as a ClampedLabel.
template <typename Label>
Label* named(Label* label, const char* name) {
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

void makeCallout(QWidget* widget) {
    QFont font = widget->font();
    // Needs a font sized in points: pointSizeF() is -1 for a font sized in pixels. The factor
    // applies to the widget's present size, so 13 points become 11.96, and a second call would
    // shrink it again.
    font.setPointSizeF(font.pointSizeF() * 0.92);
    widget->setFont(font);
}

QLabel* heading(const char* content, QWidget* parent) {
    QLabel* label = line(text(content), parent);
    makeHeading(label, 1.0);
    return label;
}

// Not aligned to its top: a layout so aligned is given no more than its
// preferred height, which a path's label takes at its preferred width, and
// at a narrower width the path's last lines would be cut off. Each column
// is given the height it needs at its width; the steps end in a stretch.
QVBoxLayout* column(QWidget* widget, int spacing, int padding = 0) {
    // Constructing the layout on the widget installs it there and gives the widget ownership;
    // callers keep the pointer just to fill it.
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    return layout;
}

QPushButton* button(const char* content, const char* name, QWidget* parent, bool prominent = false) {
    auto* pushButton = new QPushButton(text(content), parent);
    pushButton->setObjectName(QString::fromLatin1(name));
    VaderuzuzeButtonStyle::apply(pushButton, prominent);
    return pushButton;
}

QFrame* divider(QWidget* parent) {
    auto* rule = new QFrame(parent);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setForegroundRole(QPalette::Mid);
    return rule;
}

// Step 3's panel: a faint plate of the primary colour.
class OutcomePanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Taken from the palette at each paint, so a change of palette shows with the next
        // repaint.
        QColor fill = primaryColor(palette());
        fill.setAlphaF(static_cast<float>(kPanelOpacity));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), kPanelRadius, kPanelRadius);
    }
};

// Empties a layout whose entries are plain widgets; widgets inside a nested layout would be left
// behind, since widget() is null for such an entry. The widgets are deleted at once, so this must
// not run inside a signal from one of them, and pointers kept to them must be dropped by the
// caller.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* entry = layout->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
}

}  // namespace

// item_ is declared before choice_ and answers_ in the class, and both are built from it;
// declaring it after them would let them read an item not yet constructed. The choice also has to
// exist before the sections, which take their first field values from it.
FilingReviewSheet::FilingReviewSheet(InboxCoordinator& model, LibraryItem item, FilingReviewServices services,
                                     QWidget* parent)
    : QDialog(parent), model_(model), item_(std::move(item)), services_(std::move(services)),
      choice_(rules::initialChoice(item_)), answers_(model_, item_) {
    setObjectName(QStringLiteral("filingReviewSheet"));
    setWindowTitle(text(texts::kTitle));
    // At most this high: see showEvent.
    setFixedSize(kWidth, kHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("steps"));
    // The body takes the viewport's width, so the wrapped texts reflow to it and the steps need to
    // scroll vertically only.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroll area itself from being a stop in the tab chain between the controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    body_ = new QWidget(scroll);
    body_->setObjectName(QStringLiteral("body"));
    QVBoxLayout* steps = column(body_, kSectionSpacing, kPadding);
    steps->addWidget(buildNameSection(body_));
    steps->addWidget(buildDestinationSection(body_));
    steps->addWidget(buildOutcomeSection(body_));
    steps->addWidget(buildAdvancedSection(body_));
    steps->addStretch(1);
    scroll->setWidget(body_);
    layout->addWidget(scroll, 1);

    layout->addWidget(divider(this));
    layout->addWidget(buildFooter());

    // The braced list deduces a single type, so the signals in it must share one signature; a
    // signal with another signature needs a connect of its own.
    for (auto signal : {&InboxCoordinator::busyChanged, &InboxCoordinator::isScanningChanged,
                        &InboxCoordinator::pendingDecisionsChanged, &InboxCoordinator::statusWritten,
                        &InboxCoordinator::itemsChanged})
        connect(&model_, signal, this, &FilingReviewSheet::render);
    // Must come after every section and the footer are built, because it touches widgets from all
    // of them. It also fills the labels that were created empty and sets the first enablement.
    render();
}

FilingReviewSheet::~FilingReviewSheet() = default;

// Null until a profile draft has arrived, and again once the nested sheet has closed or been
// destroyed.
FilingProfileSheet* FilingReviewSheet::profileSheet() const { return profileSheet_.data(); }

QWidget* FilingReviewSheet::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    QVBoxLayout* layout = column(header, kHeaderSpacing, kPadding);
    QLabel* title = named(line(text(texts::kTitle), header), "title");
    QFont font = title->font();
    font.setPixelSize(kTitlePixels);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    QLabel* subtitle = named(line(text(texts::kSubtitle), header), "subtitle");
    makeSecondary(subtitle);
    layout->addWidget(subtitle);
    return header;
}

QWidget* FilingReviewSheet::buildNameSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("nameSection"));
    QVBoxLayout* layout = column(section, kLineSpacing);
    layout->addWidget(heading(texts::kNameHeading, section));
    // The file name and folder come from the item as it was at opening and are set once; render()
    // refreshes the reason below but not these two.
    layout->addWidget(named(
        nameLine(text(texts::kCurrentFile) + displayPath(item_.sourceURL.lastPathComponent()), section, true),
        "currentFile"));
    QLabel* folder =
        named(nameLine(displayPath(item_.sourceURL.deletingLastPathComponent().path()), section), "folder");
    makeSmall(folder);
    makeSecondary(folder);
    layout->addWidget(folder);

    auto* recognition = new QHBoxLayout;
    reason_ = named(nameLine(QString(), section), "reason");
    makeCallout(reason_);
    makeSecondary(reason_);
    recognition->addWidget(reason_, 1);
    openPDF_ = button(texts::kOpenPDF, "openPDF", section);
    connect(openPDF_, &QPushButton::clicked, this, &FilingReviewSheet::openPDF);
    recognition->addWidget(openPDF_, 0, Qt::AlignVCenter);
    layout->addLayout(recognition);

    QLabel* caption = named(line(text(texts::kNameCaption), section), "nameCaption");
    makeSmall(caption);
    makeSecondary(caption);
    layout->addWidget(caption);
    // The text is set before textChanged is connected. The other way round, setting it would call
    // render() while the later sections' widgets are still null pointers.
    name_ = new QLineEdit(section);
    name_->setObjectName(QStringLiteral("name"));
    name_->setPlaceholderText(text(texts::kNamePlaceholder));
    name_->setAccessibleName(text(texts::kNameAccessible));
    name_->setText(QString::fromStdString(choice_.name));
    // Stores what was typed unchanged, an unusable name included. render() then shows the problem
    // and passes it to the enablement rules; it does not write to the field, so the cursor stays
    // put.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        choice_.name = typed.toStdString();
        render();
    });
    layout->addWidget(name_);
    nameProblem_ = named(nameLine(QString(), section), "nameProblem");
    makeSmall(nameProblem_);
    makeOrange(nameProblem_);
    layout->addWidget(nameProblem_);
    return section;
}

QWidget* FilingReviewSheet::buildDestinationSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("destinationSection"));
    QVBoxLayout* layout = column(section, kLineSpacing);
    layout->addWidget(heading(texts::kDestinationHeading, section));

    noDestination_ = new QWidget(section);
    noDestination_->setObjectName(QStringLiteral("noDestination"));
    auto* empty = new QHBoxLayout(noDestination_);
    empty->setContentsMargins(0, 0, 0, 0);
    QLabel* symbol = plainLabel(QString(), noDestination_);
    symbol->setPixmap(symbolIcon("folder.badge.questionmark").pixmap(kSymbolSize, kSymbolSize));
    empty->addWidget(symbol, 0, Qt::AlignTop);
    QLabel* emptyText = line(text(texts::kNoDestination), noDestination_);
    makeSecondary(emptyText);
    empty->addWidget(emptyText, 1);
    layout->addWidget(noDestination_);

    destinationRows_ = new QVBoxLayout;
    destinationRows_->setSpacing(kLineSpacing);
    layout->addLayout(destinationRows_);

    // renderDestinations() uses this button's parent as the parent of its rows, so it has to
    // remain a direct child of the section.
    choose_ = button(texts::kChooseFirst, "chooseFolder", section);
    connect(choose_, &QPushButton::clicked, this, [this] {
        // The panel is modal: open it once the click has been handled.
        QMetaObject::invokeMethod(this, &FilingReviewSheet::chooseDestination, Qt::QueuedConnection);
    });
    layout->addWidget(choose_, 0, Qt::AlignLeft);

    keepOriginal_ = new QCheckBox(text(texts::kKeepOriginal), section);
    keepOriginal_->setObjectName(QStringLiteral("keepOriginal"));
    // Set before toggled is connected, for the same reason as the name field: no render() may run
    // until all sections exist.
    keepOriginal_->setChecked(choice_.retainSource);
    connect(keepOriginal_, &QCheckBox::toggled, this, [this](bool keep) {
        choice_.retainSource = keep;
        render();
    });
    layout->addWidget(keepOriginal_);
    return section;
}

QWidget* FilingReviewSheet::buildOutcomeSection(QWidget* parent) {
    auto* panel = new OutcomePanel(parent);
    panel->setObjectName(QStringLiteral("outcomeSection"));
    QVBoxLayout* layout = column(panel, kLineSpacing, kPanelPadding);
    layout->addWidget(heading(texts::kOutcomeHeading, panel));
    outcomeEmpty_ = named(line(text(texts::kOutcomeEmpty), panel), "outcomeEmpty");
    makeSecondary(outcomeEmpty_);
    layout->addWidget(outcomeEmpty_);
    outcomeBlocks_ = new QVBoxLayout;
    outcomeBlocks_->setSpacing(kLineSpacing);
    layout->addLayout(outcomeBlocks_);
    // renderOutcome() finds the panel through this label's parent, so wrapping the label in
    // another widget would move the outcome blocks' parent too.
    retention_ = named(line(QString(), panel), "retention");
    makeCallout(retention_);
    layout->addWidget(retention_);
    compressedCopies_ = named(line(text(texts::kCompressedCopies), panel), "compressedCopies");
    makeSmall(compressedCopies_);
    layout->addWidget(compressedCopies_);
    return panel;
}

QWidget* FilingReviewSheet::buildAdvancedSection(QWidget* parent) {
    advanced_ = new DisclosureSection(text(texts::kAdvanced), parent);
    advanced_->setObjectName(QStringLiteral("advancedSection"));
    QWidget* content = advanced_->content();
    QVBoxLayout* layout = advanced_->contentLayout();
    layout->setContentsMargins(0, kAdvancedSpacing, 0, 0);
    layout->setSpacing(kAdvancedSpacing);

    compress_ = new QCheckBox(text(texts::kCompress), content);
    compress_->setObjectName(QStringLiteral("compress"));
    compress_->setChecked(choice_.compress);
    // Records just the tick. What is filed, drafted or announced in the outcome is
    // rules::effectiveCompression(choice_), which can differ from the tick; code that acts on the
    // choice should ask that function.
    connect(compress_, &QCheckBox::toggled, this, [this](bool compress) {
        choice_.compress = compress;
        render();
    });
    layout->addWidget(compress_);
    compressionHint_ = named(line(text(texts::kCompressionHint), content), "compressionHint");
    makeSmall(compressionHint_);
    layout->addWidget(compressionHint_);
    rememberProfile_ = button(texts::kRememberProfile, "rememberProfile", content);
    connect(rememberProfile_, &QPushButton::clicked, this, &FilingReviewSheet::rememberAsProfile);
    layout->addWidget(rememberProfile_, 0, Qt::AlignLeft);
    noFolderHint_ = named(line(text(texts::kNoFolderHint), content), "noFolderHint");
    makeSmall(noFolderHint_);
    layout->addWidget(noFolderHint_);
    QLabel* noOverwrite = named(line(text(texts::kNoOverwrite), content), "noOverwrite");
    makeSmall(noOverwrite);
    makeSecondary(noOverwrite);
    layout->addWidget(noOverwrite);
    return advanced_;
}

QWidget* FilingReviewSheet::buildFooter() {
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    QVBoxLayout* layout = column(footer, kLineSpacing, kFooterPadding);
    nextStep_ = named(line(text(texts::kNextStep), footer), "nextStep");
    makeCallout(nextStep_);
    makeSecondary(nextStep_);
    layout->addWidget(nextStep_);
    QLabel* notReady = named(line(text(texts::kNotReady), footer), "notReady");
    makeSmall(notReady);
    makeOrange(notReady);
    // Decided once here and not in render(), because it depends on the opening copy of the item,
    // which does not change.
    notReady->setVisible(!item_.fingerprint);
    layout->addWidget(notReady);
    QLabel* note = named(line(text(texts::kSaveLaterNote), footer), "saveLaterNote");
    makeSmall(note);
    makeSecondary(note);
    layout->addWidget(note);

    // Above the buttons, which keep their place when it comes.
    held_ = new QWidget(footer);
    held_->setObjectName(QStringLiteral("held"));
    auto* heldRow = new QHBoxLayout(held_);
    heldRow->setContentsMargins(0, 0, 0, 0);
    heldReason_ = named(line(QString(), held_), "heldReason");
    makeCallout(heldReason_);
    makeOrange(heldReason_);
    heldRow->addWidget(heldReason_, 1);
    openHistory_ = button(texts::kOpenHistory, "openHistory", held_);
    // Looks the item up at the moment of the click, so the receiver gets its present state; if the
    // coordinator no longer lists it, nothing is emitted.
    connect(openHistory_, &QPushButton::clicked, this, [this] {
        if (auto now = current()) emit historyRequested(*now);
    });
    heldRow->addWidget(openHistory_, 0, Qt::AlignVCenter);
    held_->setVisible(false);
    layout->addWidget(held_);

    buttons_ = new QWidget(footer);
    buttons_->setObjectName(QStringLiteral("buttons"));
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    cancel_ = button(texts::kCancel, "cancel", buttons_);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel_);
    saveLater_ = button(texts::kSaveLater, "saveLater", buttons_);
    connect(saveLater_, &QPushButton::clicked, this, [this] { start(Request::saveForLater); });
    row->addWidget(saveLater_);
    row->addStretch(1);
    // The title given here lasts until the first render(), which sets it from the choice.
    primary_ = button(texts::kCopyOne, "primary", buttons_, true);
    connect(primary_, &QPushButton::clicked, this, [this] { start(Request::file); });
    row->addWidget(primary_);
    layout->addWidget(buttons_);

    status_ = new ClampedLabel(2, footer);
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    makeSmall(status_);
    // The buttons above stay where they are when the line comes or goes.
    reserveLines(status_, 2);
    layout->addWidget(status_);
    return footer;
}

// ---- Rendering

std::optional<LibraryItem> FilingReviewSheet::current() const {
    // Searches by id at each call and returns a copy, so the result stays valid when the
    // coordinator changes its list afterwards.
    for (const LibraryItem& each : model_.items())
        if (each.id == item_.id) return each;
    return std::nullopt;
}

void FilingReviewSheet::render() {
    const std::optional<std::string> problem = document_workflow::PDFFilename::problem(choice_.name);
    // The item as it is now: its reason, and whether an operation holds it.
    const std::optional<LibraryItem> now = current();
    // A reference into `now`, or the opening copy once the item has left the coordinator's list;
    // `now` must therefore live as long as `shown` is used.
    const LibraryItem& shown = now ? *now : item_;
    // An item that is gone counts as not held, since there is no live operation id to read.
    const bool held = now && now->operationID;
    rules::ReviewFacts facts;
    facts.busy = model_.busy();
    facts.scanning = model_.isScanning();
    facts.pendingDecision = model_.pendingDecisions().count(item_.id) > 0;
    // Asked with the opening copy, as are the folder and the fingerprint below. The pending
    // decision is looked up by id, and `held` comes from the live item.
    facts.canModify = model_.canModify(item_);
    facts.hasFolder = item_.rootID.has_value();
    facts.hasFingerprint = item_.fingerprint.has_value();
    facts.nameProblem = problem.has_value();
    facts.heldByOperation = held;
    const rules::Enablement enabled = rules::enablement(choice_, facts);

    reason_->setFullText(text(texts::kRecognition) + QString::fromStdString(shown.reason));
    held_->setVisible(held);
    if (held) heldReason_->setText(QString::fromStdString(operationHoldsItemSentence(shown)));

    nameProblem_->setFullText(problem ? QString::fromStdString(*problem) : QString());
    nameProblem_->setVisible(problem.has_value());
    // Has to run before the enablement below: it may replace the remove buttons, and new ones
    // start out enabled whatever the rules say.
    renderDestinations();
    renderOutcome();

    const bool none = choice_.destinations.empty();
    const bool locked = rules::compressionLocked(choice_);
    choose_->setText(text(none ? texts::kChooseFirst : texts::kChooseAnother));
    compressionHint_->setVisible(locked);
    noFolderHint_->setVisible(!item_.rootID);
    nextStep_->setVisible(none);
    primary_->setText(QString::fromStdString(rules::actionTitle(choice_)));

    // In Qt a widget counts as enabled only while its ancestors are too, so these three calls
    // switch off all controls inside them, whatever the single settings below say. Cancel has no
    // setting of its own and follows buttons_; keyPressEvent() and closeEvent() read it as the
    // sign that the dialog is inert.
    body_->setEnabled(enabled.sheet);
    buttons_->setEnabled(enabled.sheet);
    held_->setEnabled(enabled.sheet);
    name_->setEnabled(enabled.edit);
    choose_->setEnabled(enabled.edit);
    for (QPushButton* remove : removeButtons_) remove->setEnabled(enabled.edit);
    saveLater_->setEnabled(enabled.edit);
    keepOriginal_->setEnabled(enabled.keepOriginal);
    compress_->setEnabled(enabled.compression);
    rememberProfile_->setEnabled(enabled.rememberProfile);
    primary_->setEnabled(enabled.primary);

    const std::string& status = model_.status();
    status_->setFullText(QString::fromStdString(status));
    // Two conditions: a status was given since the dialog opened, and the rules want this text
    // shown in the present busy state. The text is set either way.
    status_->setVisible(answers_.answered() && rules::showsStatus(model_.busy(), status));
}

void FilingReviewSheet::renderDestinations() {
    const std::optional<std::size_t> original = rules::originalIndex(choice_);
    std::vector<std::string> rows;
    for (std::size_t index = 0; index < choice_.destinations.size(); ++index)
        rows.push_back((original == index ? "*" : " ") + choice_.destinations[index].path());
    // Before the early return: at the first render without folders the empty list equals the empty
    // shownRows_, and this label would otherwise be left unset.
    noDestination_->setVisible(choice_.destinations.empty());
    if (rows == shownRows_) return;
    shownRows_ = rows;

    clear(destinationRows_);
    // clear() has just deleted these buttons, and render() walks this list right after; a leftover
    // entry would be a dangling pointer.
    removeButtons_.clear();
    QWidget* section = choose_->parentWidget();
    for (std::size_t index = 0; index < choice_.destinations.size(); ++index) {
        const FileURL folder = choice_.destinations[index];
        auto* row = new QWidget(section);
        row->setObjectName(QStringLiteral("destination"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        QLabel* symbol = plainLabel(QString(), row);
        symbol->setPixmap(symbolIcon("folder").pixmap(kSymbolSize, kSymbolSize));
        layout->addWidget(symbol, 0, Qt::AlignVCenter);
        layout->addWidget(named(nameLine(displayPath(folder.path()), row, true), "destinationPath"), 1);
        if (original == index) {
            QLabel* marker = named(plainLabel(text(texts::kOriginal), row), "original");
            makeSmall(marker);
            layout->addWidget(marker, 0, Qt::AlignVCenter);
        }
        QPushButton* remove = button(texts::kRemove, "remove", row);
        // Push buttons in a dialog are auto-default unless told otherwise, which lets Enter
        // trigger them. Turned off so that Enter pressed elsewhere cannot land on a row's remove
        // button.
        remove->setAutoDefault(false);
        // Captures the folder by value and not its index: the row outlives the removal until the
        // queued render, and by then an index could mean another folder.
        connect(remove, &QPushButton::clicked, this, [this, folder] { removeDestination(folder); });
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        removeButtons_.push_back(remove);
        destinationRows_->addWidget(row);
        // A layout would show it only in a later turn.
        row->show();
    }
    QStringList folders;
    for (const FileURL& folder : choice_.destinations) folders << displayPath(folder.path());
    setKindredPaths(*section, folders);
    // Reached only after a rebuild, which is when the chain has new remove buttons to take in.
    renderTabOrder();
}

void FilingReviewSheet::renderOutcome() {
    const std::optional<std::size_t> original = rules::originalIndex(choice_);
    const bool none = choice_.destinations.empty();
    std::vector<std::string> blocks;
    // Same marker scheme as the folder rows, but with the target path. The name goes into these
    // strings and not into the rows, so typing can rebuild the blocks while the rows and their
    // buttons stay as they are.
    for (std::size_t index = 0; index < choice_.destinations.size(); ++index)
        blocks.push_back((original == index ? "*" : " ") + rules::targetPath(choice_.destinations[index], choice_.name));
    // These settings come before the early return because they can change while the blocks do not:
    // ticking compression affects compressedCopies_ but no target path.
    outcomeEmpty_->setVisible(none);
    retention_->setVisible(!none);
    retention_->setText(text(choice_.retainSource ? texts::kKeepsOriginal : texts::kMovesOriginal));
    compressedCopies_->setVisible(!none && rules::effectiveCompression(choice_));
    if (blocks == shownBlocks_) return;
    shownBlocks_ = blocks;

    clear(outcomeBlocks_);
    QWidget* panel = retention_->parentWidget();
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        auto* block = new QWidget(panel);
        block->setObjectName(QStringLiteral("outcome"));
        QVBoxLayout* layout = column(block, kBlockSpacing);
        QLabel* caption =
            named(line(text(original == index ? texts::kMoveTo : texts::kCopyTo), block), "outcomeCaption");
        makeSmall(caption);
        makeSecondary(caption);
        layout->addWidget(caption);
        layout->addWidget(named(nameLine(displayPath(blocks[index].substr(1)), block, true), "targetPath"));
        outcomeBlocks_->addWidget(block);
        block->show();
    }
    QStringList targets;
    for (const std::string& block : blocks) targets << displayPath(block.substr(1));
    setKindredPaths(*panel, targets);
}

void FilingReviewSheet::renderTabOrder() {
    // Rows made later would otherwise come last in the chain.
    std::vector<QWidget*> chain{openPDF_, name_};
    chain.insert(chain.end(), removeButtons_.begin(), removeButtons_.end());
    for (QWidget* control : std::initializer_list<QWidget*>{choose_, keepOriginal_, advanced_->header(), compress_,
                                                            rememberProfile_, cancel_, saveLater_, primary_})
        chain.push_back(control);
    // Each call places the second widget after the first, so the pairs have to be set from front
    // to back. With two folder rows the chain has 2 + 2 + 8 = 12 controls, linked by 11 calls.
    for (std::size_t index = 1; index < chain.size(); ++index) setTabOrder(chain[index - 1], chain[index]);
}

// ---- Keys and closing

void FilingReviewSheet::showEvent(QShowEvent* event) {
    // No taller than the window it belongs to (the window's smallest height
    // is less than the sheet's) nor the screen: the footer with its
    // buttons always stays in sight, and the steps scroll instead.
    // Room is left for the sheet's own frame, which the desktop adds.
    constexpr int kFrameRoom = 40;
    // Starts from the full height at every show, so a sheet shown again over a taller window can
    // grow back. Over a window 600 high on a screen with 1000 available, the steps give 720, then
    // 560, then min(560, 960) = 560.
    int height = kHeight;
    // The parent may be a widget deep inside the window, so the height is taken from its top-level
    // window.
    if (QWidget* owner = parentWidget()) height = std::min(height, owner->window()->height() - kFrameRoom);
    if (const QScreen* shown = screen()) height = std::min(height, shown->availableGeometry().height() - kFrameRoom);
    setFixedHeight(height);
    QDialog::showEvent(event);
}

void FilingReviewSheet::keyPressEvent(QKeyEvent* event) {
    // Caught before the base class, because QDialog rejects on Escape by itself and would close an
    // inert dialog.
    if (event->key() == Qt::Key_Escape) {
        // Escape is "Abbrechen", and like it does nothing while inert.
        if (cancel_->isEnabled()) reject();
        // Accepted even when nothing happened, so the key does not travel on to a parent widget.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FilingReviewSheet::closeEvent(QCloseEvent* event) {
    // Covers the window's own close control and close() calls, which do not pass through
    // keyPressEvent().
    if (!cancel_->isEnabled()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// ---- Actions

void FilingReviewSheet::chooseDestination() {
    // The panel runs its own loop: the chooser is a copy, and the sheet is
    // asked afterwards whether it is still there.
    QPointer<FilingReviewSheet> self(this);
    const FolderChooser choose = services_.chooseFolder;
    const std::optional<FileURL> chosen = choose(this, FolderPanel{std::nullopt, text(texts::kChooserConfirm), false});
    // A cancelled panel gives no value. `self` is tested before any member is touched again, since
    // the dialog may have been destroyed while the panel ran.
    if (!chosen || chosen->empty() || !self) return;
    // Resolved and standardised before it enters the choice, so the rows, the outcome paths and
    // the request all carry this form of the path and not the one picked. The rows are rendered
    // again only if the rules report that the folder was added.
    const FileURL folder =
        FileURL::fromPath(support::standardizedPath(support::resolvingSymlinks(chosen->path())), true);
    if (rules::addDestination(choice_, folder)) render();
}

void FilingReviewSheet::removeDestination(const FileURL& folder) {
    // The choice loses the folder at once, while the row stays visible until the queued render.
    rules::removeDestination(choice_, folder);
    // The row whose button was clicked goes: let the click end first.
    QMetaObject::invokeMethod(this, &FilingReviewSheet::render, Qt::QueuedConnection);
}

void FilingReviewSheet::openPDF() {
    // Made at the first use and then kept in services_ for later clicks. A failure goes to the
    // coordinator's status line, as the dialog has no error display of its own.
    if (!services_.desktop) services_.desktop = systemDesktopServices();
    if (const auto failure = openInDesktop(*services_.desktop, item_.sourceURL)) model_.setStatus(*failure);
}

FilingRequest FilingReviewSheet::request() const {
    // A snapshot by value: edits made after this call do not reach a request already under way. It
    // carries the opening copy of the item and the effective compression, not the raw tick.
    return FilingRequest{item_, choice_.name, choice_.destinations, choice_.retainSource,
                         rules::effectiveCompression(choice_)};
}

void FilingReviewSheet::start(Request kind) {
    QPointer<InboxCoordinator> model(&model_);
    QPointer<FilingReviewSheet> sheet(this);
    // request() is evaluated here, at the click, and not when the posted call runs. The lambda is
    // mutable so that it can move the snapshot on into the coroutine.
    auto begin = [model, sheet, kind, filing = request()]() mutable {
        if (!model) return;
        // The task runs on by itself once its handle is dropped here.
        QCoro::Task<> task = running(model, sheet, kind, std::move(filing));
    };
    // The coordinator is the context object, so the call still runs if the dialog is gone by then,
    // and Qt discards it if the coordinator is destroyed first. Queued, it begins after the click
    // handler has returned.
    QMetaObject::invokeMethod(&model_, std::move(begin), Qt::QueuedConnection);
}

// Static and with its arguments by value, so the coroutine frame owns what it needs and holds no
// `this` that could dangle across co_await. The caller has checked `model`, which is used before
// the first suspension.
QCoro::Task<> FilingReviewSheet::running(QPointer<InboxCoordinator> model, QPointer<FilingReviewSheet> sheet,
                                         Request request, FilingRequest filing) {
    bool done = false;
    if (request == Request::file) {
        QCoro::Task<bool> task = model->file(std::move(filing.item), std::move(filing.name),
                                             std::move(filing.destinations), filing.retainSource,
                                             filing.compression, false);
        done = co_await task;
    } else {
        QCoro::Task<bool> task =
            model->saveFilingProposal(std::move(filing.item), std::move(filing.name),
                                      std::move(filing.destinations), filing.retainSource, filing.compression);
        done = co_await task;
    }
    // A refusal or failure leaves the sheet open with everything chosen;
    // the status line says why.
    if (done && sheet) sheet->accept();
}

// Takes the same route as start(), but success opens the nested profile sheet and leaves this
// dialog open.
void FilingReviewSheet::rememberAsProfile() {
    QPointer<InboxCoordinator> model(&model_);
    QPointer<FilingReviewSheet> sheet(this);
    auto begin = [model, sheet, filing = request()]() mutable {
        if (!model) return;
        QCoro::Task<> task = drafting(model, sheet, std::move(filing));
    };
    QMetaObject::invokeMethod(&model_, std::move(begin), Qt::QueuedConnection);
}

QCoro::Task<> FilingReviewSheet::drafting(QPointer<InboxCoordinator> model, QPointer<FilingReviewSheet> sheet,
                                          FilingRequest filing) {
    // Moved into an optional that always holds a value here, so even an empty name reaches the
    // coordinator as a reviewed name and not as none.
    std::optional<std::string> reviewed = std::move(filing.name);
    QCoro::Task<std::optional<FilingProfile>> task =
        model->profileDraft(std::move(filing.item), std::move(filing.destinations), filing.retainSource,
                            filing.compression, std::move(reviewed));
    // Without a draft nothing opens. If the dialog has gone meanwhile, the draft is dropped.
    std::optional<FilingProfile> draft = co_await task;
    if (draft && sheet) sheet->setProfileSeed(std::move(draft));
}

void FilingReviewSheet::setProfileSeed(std::optional<FilingProfile> seed) {
    if (profileSheet_) {
        // Closing the sheet clears the seed through its closing.
        profileSheet_->reject();
    }
    // Stored only after the old sheet was closed: its closing resets profileSeed_ and would wipe a
    // new seed set earlier. Passing no seed therefore just closes the nested sheet and clears.
    profileSeed_ = std::move(seed);
    if (!profileSeed_) return;
    auto* nested =
        new FilingProfileSheet(model_, *profileSeed_, FilingProfilesServices{services_.chooseFolder, services_.updates});
    // Set before the sheet is presented, so the closing callback finds its own sheet here however
    // soon it runs.
    profileSheet_ = nested;
    QPointer<FilingReviewSheet> self(this);
    // `nested` is compared and not dereferenced, so it does no harm if that sheet is already
    // deleted. Should a callback for a first sheet come after a second has replaced it, the
    // pointers differ and the second one's seed survives.
    presentSheet(this, nested, [self, nested] {
        // Only the sheet open now clears the seed.
        if (self && self->profileSheet_ == nested) {
            self->profileSheet_ = nullptr;
            self->profileSeed_.reset();
        }
    });
}

}  // namespace vaderuzuze::ui
