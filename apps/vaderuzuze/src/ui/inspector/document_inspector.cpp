/*
 * Builds the sheet's widgets once and afterwards only refreshes them: a change signal of the
 * shared model leads to render(), which reads the model again and writes its values into the
 * widgets. User actions go the opposite way, as calls to the model, and their effects come back
 * through those signals. The preview is the exception to the single build, since it is made at the
 * first render that finds a selected document. The controls must exist before the first render(),
 * which uses their pointers unchecked.
 */
#include "ui/inspector/document_inspector.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "document_workflow/document_scan.hpp"
#include "ui/widgets/desktop_services.hpp"
#include "ui/widgets/disclosure_section.hpp"
#include "ui/inspector/pdf_preview.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"
#include "ui/inspector/workspace_model.hpp"

namespace vaderuzuze::ui {
namespace {

constexpr int kControlsSpacing = 18;
constexpr int kGroupSpacing = 12;
constexpr double kTitleScale = 1.35;
const QColor kPurple(175, 82, 222);

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
    auto* made = new QPushButton(text, parent);
    made->setObjectName(QLatin1String(name));
    return made;
}

}  // namespace

DocumentInspector::DocumentInspector(std::shared_ptr<WorkspaceModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("documentInspector"));
    setWindowTitle(QStringLiteral("Dokument prüfen"));
    model_->setPanelParent(this);

    columns_ = new QHBoxLayout(this);
    columns_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    columns_->setSpacing(kColumnsSpacing);
    columns_->setAlignment(Qt::AlignTop);
    // The window follows the layout's size hint and cannot be resized by hand. It therefore grows
    // by itself when the preview is inserted and adapts when a column is hidden.
    columns_->setSizeConstraint(QLayout::SetFixedSize);

    controls_ = new QScrollArea(this);
    controls_->setObjectName(QStringLiteral("controls"));
    controls_->setFixedSize(kControlsFrame);
    controls_->setFrameShape(QFrame::NoFrame);
    // The scroll area itself is no stop in the Tab order; focus goes straight to the controls
    // inside it.
    controls_->setFocusPolicy(Qt::NoFocus);
    controls_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content takes the viewport's width, which the word-wrapped labels need because
    // horizontal scrolling is switched off.
    controls_->setWidgetResizable(true);
    controls_->setWidget(buildControls());
    columns_->addWidget(controls_, 0, Qt::AlignTop);

    // One full refresh serves the six signals, so no signal needs to know which widgets depend on
    // it. The sheet is the context object of the connections: Qt drops them when the sheet is
    // destroyed, which matters because other holders can keep the model alive longer.
    const auto rerender = [this] { render(); };
    connect(model_.get(), &WorkspaceModel::documentsChanged, this, rerender);
    connect(model_.get(), &WorkspaceModel::selectionValueChanged, this, rerender);
    connect(model_.get(), &WorkspaceModel::proposedNameChanged, this, rerender);
    connect(model_.get(), &WorkspaceModel::statusChanged, this, rerender);
    connect(model_.get(), &WorkspaceModel::busyChanged, this, rerender);
    connect(model_.get(), &WorkspaceModel::preparedChanged, this, rerender);
    // The pages turn wherever the focus is: a shortcut of the sheet, so
    // that neither the field nor the scrolling column takes the keys.
    auto* pageUp = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
    // The shortcut works while the sheet or one of its child widgets has the focus, but not from
    // other windows.
    pageUp->setContext(Qt::WidgetWithChildrenShortcut);
    connect(pageUp, &QShortcut::activated, this, [this] {
        // There is no preview until a document has been selected once, so the keys do nothing
        // before that.
        if (preview_) preview_->showPreviousPage();
    });
    auto* pageDown = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
    pageDown->setContext(Qt::WidgetWithChildrenShortcut);
    connect(pageDown, &QShortcut::activated, this, [this] {
        if (preview_) preview_->showNextPage();
    });
    // Signals cover later changes only; this call shows the state the model has already.
    render();
}

// Returns the content without a parent; the scroll area takes ownership in setWidget(). The member
// pointers set here stay valid as long as that content lives.
QWidget* DocumentInspector::buildControls() {
    auto* stack = new QWidget;
    stack->setObjectName(QStringLiteral("controlsContent"));
    auto* rows = new QVBoxLayout(stack);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kControlsSpacing);

    auto* header = new QHBoxLayout;
    auto* title = plainLabel(QStringLiteral("Dokument prüfen"), stack);
    title->setObjectName(QStringLiteral("title"));
    makeBold(title, kTitleScale);
    header->addWidget(title);
    header->addStretch(1);
    auto* done = button(QStringLiteral("Fertig"), "done", stack);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    rows->addLayout(header);

    fileName_ = selectableLabel(QString(), stack);
    fileName_->setObjectName(QStringLiteral("fileName"));
    fileName_->setWordWrap(true);
    makeHeading(fileName_, 1.0);
    rows->addWidget(fileName_);

    auto* reveal = button(QStringLiteral("Im Dateimanager zeigen"), "reveal", stack);
    connect(reveal, &QPushButton::clicked, this, [this] {
        // The selection is read at the click, not captured when the button is built, so the button
        // acts on the document selected now.
        if (const auto record = model_->selected()) model_->reveal(record->id);
    });
    rows->addWidget(reveal, 0, Qt::AlignLeft);

    auto* divider = new QFrame(stack);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    rows->addWidget(divider);

    // Kept as one widget of its own so that it can be placed into the disclosure section below,
    // whose layout then gives it a parent.
    auto* group = new QWidget;
    group->setObjectName(QStringLiteral("copyGroupContent"));
    auto* groupRows = new QVBoxLayout(group);
    groupRows->setContentsMargins(0, kGroupSpacing, 0, 0);
    groupRows->setSpacing(kGroupSpacing);
    copyName_ = new QLineEdit(group);
    copyName_->setObjectName(QStringLiteral("copyName"));
    copyName_->setPlaceholderText(QStringLiteral("Dateiname für Kopie"));
    // textEdited reports typing only, not setText(). With textChanged, the name written by
    // render() would be sent back to the model as if the user had entered it.
    connect(copyName_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setProposedName(text.toStdString()); });
    groupRows->addWidget(copyName_);
    useTitle_ = button(QStringLiteral("PDF-Titel übernehmen"), "useTitle", group);
    connect(useTitle_, &QPushButton::clicked, this, &DocumentInspector::useTitle);
    groupRows->addWidget(useTitle_, 0, Qt::AlignLeft);
    prepare_ = button(QStringLiteral("Komprimierung prüfen"), "prepare", group);
    connect(prepare_, &QPushButton::clicked, this, [this] { model_->prepare(); });
    groupRows->addWidget(prepare_, 0, Qt::AlignLeft);
    save_ = button(QStringLiteral("Kopie speichern…"), "save", group);
    connect(save_, &QPushButton::clicked, this, [this] { model_->save(); });
    groupRows->addWidget(save_, 0, Qt::AlignLeft);
    auto* caption = plainLabel(QStringLiteral("Die Vorschau zeigt das Original."), group);
    caption->setObjectName(QStringLiteral("previewCaption"));
    makeSmall(caption);
    makeSecondary(caption);
    groupRows->addWidget(caption);
    copyGroup_ = new DisclosureSection(QStringLiteral("Kopie & Komprimierung"), stack);
    copyGroup_->contentLayout()->addWidget(group);
    copyGroup_->setObjectName(QStringLiteral("copyGroup"));
    rows->addWidget(copyGroup_);

    duplicates_ = new QWidget(stack);
    duplicates_->setObjectName(QStringLiteral("duplicates"));
    auto* duplicateRow = new QHBoxLayout(duplicates_);
    duplicateRow->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(duplicates_);
    icon->setPixmap(symbolIcon("doc.on.doc").pixmap(16, 16));
    duplicateRow->addWidget(icon);
    duplicatesText_ = plainLabel(QString(), duplicates_);
    duplicatesText_->setObjectName(QStringLiteral("duplicatesText"));
    // The palette is copied, changed in one role and set again, so the other colours stay those of
    // the label. WindowText is the role in which a label draws its text.
    QPalette purple = duplicatesText_->palette();
    purple.setColor(QPalette::WindowText, kPurple);
    duplicatesText_->setPalette(purple);
    duplicateRow->addWidget(duplicatesText_, 1);
    rows->addWidget(duplicates_);

    status_ = plainLabel(QString(), stack);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    makeSmall(status_);
    makeSecondary(status_);
    rows->addWidget(status_);
    // Takes up the spare height, so that the rows stay together at the top when the section is
    // folded or the duplicates row is hidden.
    rows->addStretch(1);

    // Keyboard order: the sheet's own buttons, then the group.
    setTabOrder(done, reveal);
    // The section's header comes before its content, so that the keyboard reaches the control for
    // the group ahead of the fields in it. Each call links just two widgets, which is why the
    // pairs must follow one another as a chain.
    setTabOrder(reveal, copyGroup_->header());
    setTabOrder(copyGroup_->header(), copyName_);
    setTabOrder(copyName_, useTitle_);
    setTabOrder(useTitle_, prepare_);
    setTabOrder(prepare_, save_);
    return stack;
}

// Brings the widgets in line with the model and may run at any time, also while the user types.
// Without a selection both columns are hidden and the old texts stay in place unseen; the next
// selection overwrites them.
void DocumentInspector::render() {
    const auto record = model_->selected();
    if (preview_) preview_->setVisible(record.has_value());
    controls_->setVisible(record.has_value());
    if (!record) return;
    // Made late because the preview needs a location when it is constructed. Index 0 puts it to
    // the left of the controls, which were added first.
    if (!preview_) {
        preview_ = new PDFPreview(record->id, this);
        preview_->setObjectName(QStringLiteral("preview"));
        columns_->insertWidget(0, preview_, 0, Qt::AlignTop);
    }
    // Always the original, never the prepared copy.
    preview_->updateDocument(record->id);

    fileName_->setText(displayPath(record->id.lastPathComponent()));
    const QString name = QString::fromStdString(model_->proposedName());
    // Typing changes the model, and its signal leads back here in the middle of the input. Setting
    // an equal text again would move the cursor to the end and clear the field's undo history, so
    // the field is written only when the names differ.
    if (copyName_->text() != name) copyName_->setText(name);
    useTitle_->setEnabled(record->title && !record->title->empty());
    // There is something to save only once a copy has been prepared.
    save_->setEnabled(model_->prepared().has_value());
    // Disabling the content blocks the field and the buttons in it together, whatever their own
    // state. When it is enabled again, the separate settings for title and save button apply once
    // more.
    copyGroup_->content()->setEnabled(!model_->busy());

    const int count = model_->duplicateCount();
    // The count is shown from two files upwards: a count of 1 hides the row, a count of 2 reads "2
    // byte-identische Dateien".
    duplicates_->setVisible(count >= 2);
    duplicatesText_->setText(QString::number(count) + QStringLiteral(" byte-identische Dateien"));
    status_->setText(model_->status());
}

// Turns the title into a file name before proposing it and leaves the field alone; render() fills
// it from the model. A missing title is stopped here, an empty one by the disabled button.
void DocumentInspector::useTitle() {
    const auto record = model_->selected();
    if (!record || !record->title) return;
    model_->setProposedName(document_workflow::DocumentScan::filename(*record->title));
}

}  // namespace vaderuzuze::ui
