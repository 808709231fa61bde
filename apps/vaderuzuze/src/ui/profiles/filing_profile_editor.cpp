/*
 * Builds the filing profile form and keeps it in step with one state object. A user's edit writes
 * its value into the state, then the whole form is rendered from that state and the coordinator's
 * current roots, so titles, enabled flags and notes follow from one place. Rendering sets widgets
 * too, and a flag held during it keeps their change signals from being taken for user input.
 * Folder check boxes and chosen-folder rows are rebuilt only when the list they show has changed,
 * after which the owner is told to lay the tab order anew. Saving runs later as a coordinator
 * operation and clears the form only on success.
 */
#include "ui/profiles/filing_profile_editor.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/widgets/literal_text.hpp"
#include "ui/actions/root_operations.hpp"
#include "ui/widgets/text_styles.hpp"
#include "ui/widgets/vaderuzuze_button_style.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::FilingNamingOption;
using document_library::FilingProfile;
using document_library::FilingRecipientAnchorMode;
using document_library::LibraryRoot;
namespace texts = profile_texts;

constexpr int kDestinationSpacing = 6;

// The texts carry umlauts as multi-byte UTF-8, so they are decoded here rather than as Latin-1,
// which would turn one "ä" into two wrong characters.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

QLabel* note(const char* words, QWidget* parent) {
    QLabel* label = plainLabel(text(words), parent);
    label->setWordWrap(true);
    makeSmall(label);
    makeSecondary(label);
    return label;
}

// A free coroutine, not a coroutine lambda: its by-value parameters live in the coroutine's own
// frame and stay valid across the await, whereas a lambda's captures would go with the lambda
// object. The result travels through the shared flag, which stays false until the task has
// returned and also when it throws.
QCoro::Task<> saving(InboxCoordinator& model, FilingProfile profile, std::shared_ptr<bool> saved) {
    QCoro::Task<bool> task = model.saveFilingProfile(std::move(profile));
    *saved = co_await task;
}

// The picker shows the choice whose data equals the value, or none.
void showChoice(QComboBox* picker, const QVariant& value) {
    // findData gives -1 for a value that has no entry, and setCurrentIndex(-1) then leaves the
    // picker empty. The handlers ignore negative indexes, so a stored value that is not on offer
    // stays in the state until the user picks another.
    const int index = picker->findData(value);
    if (picker->currentIndex() != index) picker->setCurrentIndex(index);
}

// A check box reads "&" in its text as a shortcut mark: a folder named "A&B" would otherwise show
// as "AB" and claim Alt+B.
QString folderName(const support::FileURL& url) {
    return withoutShortcutMarks(displayPath(url.lastPathComponent()));
}

}  // namespace

FilingProfileEditor::FilingProfileEditor(InboxCoordinator& model, FolderChooser chooseFolder, QWidget* parent)
    : QWidget(parent), model_(model), chooseFolder_(std::move(chooseFolder)) {
    // The order matters: render() dereferences the widgets that build() creates, so neither the
    // signal nor the first render may come before it.
    build();
    connect(&model_, &InboxCoordinator::rootsChanged, this, &FilingProfileEditor::render);
    render();
}

void FilingProfileEditor::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    title_ = plainLabel(QString(), this);
    title_->setObjectName(QStringLiteral("editorTitle"));
    makeBold(title_);
    column->addWidget(title_);

    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    auto* form = new QVBoxLayout(box);
    column->addWidget(box);

    auto* fields = new QFormLayout;
    fields->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    // Labels above their fields: the longest label would leave a narrow
    // window too little room for the anchor picker beside it.
    fields->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->addLayout(fields);
    // Adds one labelled text row and returns the edit for the caller to connect. The buddy ties
    // the caption to its field, and the accessible name gives a screen reader the same words.
    auto field = [this, fields](const char* label, const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(text(label));
        QLabel* caption = plainLabel(text(label), this);
        caption->setBuddy(edit);
        fields->addRow(caption, edit);
        return edit;
    };
    auto choice = [this, fields](const char* label, const char* name) {
        auto* picker = new QComboBox(this);
        picker->setObjectName(QString::fromLatin1(name));
        picker->setAccessibleName(text(label));
        QLabel* caption = plainLabel(text(label), this);
        caption->setBuddy(picker);
        fields->addRow(caption, picker);
        return picker;
    };

    provider_ = field(texts::kProvider, "provider");
    // textEdited fires for typing but not for setText, so the text fields need no rendering_
    // check, unlike the pickers and check boxes.
    connect(provider_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        state_.provider = typed.toStdString();
        changed();
    });
    context_ = choice(texts::kContext, "context");
    // The words are both label and data, because the profile stores its context as plain text. A
    // stored context that equals neither entry leaves the picker empty.
    context_->addItem(text(kContextPrivate), text(kContextPrivate));
    context_->addItem(text(kContextBusiness), text(kContextBusiness));
    // Connected after the items are added: the first addItem moves the index from -1 to 0 and
    // emits this signal, which would otherwise write into the state during the build.
    connect(context_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (rendering_ || index < 0) return;
        state_.context = context_->itemData(index).toString().toStdString();
        changed();
    });
    providerMatch_ = field(texts::kProviderMatch, "providerMatch");
    connect(providerMatch_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        state_.providerMatch = typed.toStdString();
        changed();
    });
    recipientMatch_ = field(texts::kRecipientMatch, "recipientMatch");
    connect(recipientMatch_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        state_.recipientMatch = typed.toStdString();
        changed();
    });
    anchor_ = choice(texts::kAnchor, "anchor");
    // The enum is stored as an int and cast back in the handler. render() must search with the
    // same int form, or findData would not match.
    anchor_->addItem(text(texts::kAnchorBlock), static_cast<int>(FilingRecipientAnchorMode::labelledBlock));
    anchor_->addItem(text(texts::kAnchorDocument), static_cast<int>(FilingRecipientAnchorMode::documentText));
    connect(anchor_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (rendering_ || index < 0) return;
        state_.recipientAnchorMode = static_cast<FilingRecipientAnchorMode>(anchor_->itemData(index).toInt());
        changed();
    });
    form->addWidget(note(texts::kAnchorNote, this));

    buildFolderBlocks(form);
    buildOptions(form);
}

// Lays out the empty containers only. The check boxes and folder rows are filled in by
// renderRootToggles() and renderChosenFolders(), which is why their layouts are kept as members.
void FilingProfileEditor::buildFolderBlocks(QVBoxLayout* layout) {
    contextToggles_ = new QWidget(this);
    contextToggles_->setObjectName(QStringLiteral("contextFolders"));
    contextLines_ = new QVBoxLayout(contextToggles_);
    contextLines_->setContentsMargins(0, 0, 0, 0);
    contextLines_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contextLines_->addWidget(plainLabel(text(texts::kContextFolders), contextToggles_));
    layout->addWidget(contextToggles_);

    auto* destinations = new QWidget(this);
    destinations->setObjectName(QStringLiteral("destinations"));
    auto* block = new QVBoxLayout(destinations);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(kDestinationSpacing);
    block->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    block->addWidget(plainLabel(text(texts::kDestinations), destinations));
    // Root toggles and chosen folders sit in separate containers, so either list can be rebuilt or
    // hidden without disturbing the other or the button below them.
    destinationToggles_ = new QWidget(destinations);
    destinationLines_ = new QVBoxLayout(destinationToggles_);
    destinationLines_->setContentsMargins(0, 0, 0, 0);
    destinationLines_->setSpacing(kDestinationSpacing);
    block->addWidget(destinationToggles_);
    chosenFolders_ = new QWidget(destinations);
    chosenLines_ = new QVBoxLayout(chosenFolders_);
    chosenLines_->setContentsMargins(0, 0, 0, 0);
    chosenLines_->setSpacing(kDestinationSpacing);
    block->addWidget(chosenFolders_);
    chooseFolderButton_ = new QPushButton(text(texts::kChooseFolder), destinations);
    chooseFolderButton_->setObjectName(QStringLiteral("chooseFolder"));
    VaderuzuzeButtonStyle::apply(chooseFolderButton_, false);
    // The panel opens in a later turn: the click has ended by then.
    connect(chooseFolderButton_, &QPushButton::clicked, this, [this] {
        QPointer<FilingProfileEditor> self(this);
        QMetaObject::invokeMethod(
            this, [self] { if (self) self->chooseDestinationFolder(); }, Qt::QueuedConnection);
    });
    block->addWidget(chooseFolderButton_, 0, Qt::AlignLeft);
    layout->addWidget(destinations);
}

// Gives each picker a form layout of its own, so it can stand between notes and check boxes in the
// outer column. The picker keeps its natural width here, while the fields in build() grow with the
// window.
QComboBox* FilingProfileEditor::picker(const char* label, QVBoxLayout* layout) {
    auto* row = new QFormLayout;
    row->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    row->setRowWrapPolicy(QFormLayout::WrapAllRows);
    auto* choices = new QComboBox(this);
    choices->setAccessibleName(text(label));
    QLabel* caption = plainLabel(text(label), this);
    caption->setBuddy(choices);
    row->addRow(caption, choices);
    layout->addLayout(row);
    return choices;
}

void FilingProfileEditor::buildOptions(QVBoxLayout* layout) {
    naming_ = picker(texts::kNaming, layout);
    naming_->setObjectName(QStringLiteral("naming"));
    naming_->addItem(text(texts::kNamingDate), static_cast<int>(FilingNamingOption::invoiceDate));
    naming_->addItem(text(texts::kNamingKeep), static_cast<int>(FilingNamingOption::preserveFilename));
    connect(naming_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (rendering_ || index < 0) return;
        state_.namingOption = static_cast<FilingNamingOption>(naming_->itemData(index).toInt());
        changed();
    });

    original_ = picker(texts::kOriginal, layout);
    original_->setObjectName(QStringLiteral("original"));
    // The data is the value of retainSource itself: true keeps the original, false moves it.
    // Handler and render() thus need no translation between index and meaning.
    original_->addItem(text(texts::kKeep), true);
    original_->addItem(text(texts::kMove), false);
    connect(original_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (rendering_ || index < 0) return;
        state_.retainSource = original_->itemData(index).toBool();
        changed();
    });
    // Kept as a member because render() shows it only while moving is chosen. The automation note
    // further down is permanent and needs no pointer.
    moveNote_ = note(texts::kMoveNote, this);
    moveNote_->setObjectName(QStringLiteral("moveNote"));
    layout->addWidget(moveNote_);

    compression_ = new QCheckBox(text(texts::kCompression), this);
    compression_->setObjectName(QStringLiteral("compression"));
    // toggled is also emitted by setChecked, hence the rendering_ check. The value goes through
    // writeCompression(), which can turn a requested true into false; the render that follows then
    // sets the box to what the state really holds.
    connect(compression_, &QCheckBox::toggled, this, [this](bool on) {
        if (rendering_) return;
        state_.writeCompression(on, model_.roots());
        changed();
    });
    layout->addWidget(compression_);
    singleTargetNote_ = note(texts::kSingleTargetNote, this);
    singleTargetNote_->setObjectName(QStringLiteral("singleTargetNote"));
    layout->addWidget(singleTargetNote_);

    automation_ = new QCheckBox(text(texts::kAutomation), this);
    automation_->setObjectName(QStringLiteral("automation"));
    connect(automation_, &QCheckBox::toggled, this, [this](bool on) {
        if (rendering_) return;
        state_.automationEnabled = on;
        changed();
    });
    layout->addWidget(automation_);
    layout->addWidget(note(texts::kAutomationNote, this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(text(texts::kCancel), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    VaderuzuzeButtonStyle::apply(cancel_, false);
    connect(cancel_, &QPushButton::clicked, this, &FilingProfileEditor::reset);
    buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
    // Created without a text: render() names it for a new or an edited profile, and enables it
    // only when the state can be saved.
    save_ = new QPushButton(this);
    save_->setObjectName(QStringLiteral("save"));
    VaderuzuzeButtonStyle::apply(save_, true);
    connect(save_, &QPushButton::clicked, this, &FilingProfileEditor::save);
    buttons->addWidget(save_, 0, Qt::AlignVCenter);
    layout->addLayout(buttons);
}

// With asDraft the profile counts as new, so the title and the save button use the wording for new
// profiles and cancel stays hidden. Without it the form edits the stored profile.
void FilingProfileEditor::beginEditing(const FilingProfile& profile, bool asDraft) {
    state_ = FilingProfileEditorState::loaded(profile, asDraft);
    render();
}

void FilingProfileEditor::reset() {
    state_ = FilingProfileEditorState::fresh();
    render();
}

void FilingProfileEditor::chooseDestinationFolder() {
    // An empty chooser would throw when called, so the request ends here without effect.
    if (!chooseFolder_) return;
    // The panel runs its own loop: the chooser is a copy, and the editor is
    // asked afterwards whether it is still there.
    QPointer<FilingProfileEditor> self(this);
    const FolderChooser choose = chooseFolder_;
    const std::optional<support::FileURL> chosen = choose(window(), FolderPanel{});
    // The pointer is tested first, as nothing of the editor may be touched once it is gone. No
    // choice and an empty path both count as cancelled.
    if (!self || !chosen || chosen->empty()) return;
    // A folder that is refused or already listed leaves the state as it was, so there is nothing
    // to draw.
    if (state_.addFolder(*chosen)) render();
}

// The destinations depend on the roots at the time of the call, so two calls can differ although
// the user changed nothing in between.
FilingProfile FilingProfileEditor::profile() const { return state_.profile(model_.roots()); }

bool FilingProfileEditor::canSave() const { return state_.canSave(model_.roots()); }

// Does not ask canSave() itself: the save button is disabled while the form is incomplete, and a
// direct caller has to check first.
void FilingProfileEditor::save() {
    auto saved = std::make_shared<bool>(false);
    // The profile is built now, at the click, and captured by value. What is typed before the
    // operation runs does not get into the saved profile.
    CoordinatorOperation operation = [profile = profile(), saved](InboxCoordinator& model) {
        return saving(model, profile, saved);
    };
    // The editor can be destroyed while the save is under way. The callback therefore holds a
    // guarded pointer, and the flag is shared so that it outlives the editor.
    QPointer<FilingProfileEditor> self(this);
    // Refused, the editor keeps every field: the reason is in the
    // coordinator's status line.
    startLater(model_, std::move(operation), [self, saved] {
        if (self && *saved) self->reset();
    });
}

// Handlers call this after writing the state. A full render is needed because one value can affect
// several controls: picking a context folder, for example, can enable both the move option and the
// save button.
void FilingProfileEditor::changed() { render(); }

// Expects every widget to exist, and is cheap to repeat, since unchanged texts and lists are left
// alone. The flag is a plain bool, not a counter: a nested render would clear it early.
// controlsChanged is emitted while it is set, so a directly connected slot runs in the middle of a
// render and must not start another.
void FilingProfileEditor::render() {
    rendering_ = true;
    const auto& roots = model_.roots();
    const bool editing = state_.editingID.has_value();
    title_->setText(text(editing ? texts::kEditTitle : texts::kNewTitle));

    const QString provider = QString::fromStdString(state_.provider);
    // Written only when different: setText moves the cursor to the end, so after each key typed in
    // the middle of a word the cursor would jump.
    if (provider_->text() != provider) provider_->setText(provider);
    showChoice(context_, QString::fromStdString(state_.context));
    const QString providerMatch = QString::fromStdString(state_.providerMatch);
    if (providerMatch_->text() != providerMatch) providerMatch_->setText(providerMatch);
    const QString recipientMatch = QString::fromStdString(state_.recipientMatch);
    if (recipientMatch_->text() != recipientMatch) recipientMatch_->setText(recipientMatch);
    showChoice(anchor_, static_cast<int>(state_.recipientAnchorMode));

    renderRootToggles();
    renderChosenFolders();

    showChoice(naming_, static_cast<int>(state_.namingOption));
    showChoice(original_, state_.retainSource);
    // Moving needs a selected context folder that allows changes. The picker is disabled without
    // one, but its value is left as it stands, and canSave() then refuses a profile set to move.
    original_->setEnabled(state_.canMove(roots));
    moveNote_->setVisible(!state_.retainSource);
    // Only the count is of use here, as each call makes destinations with new random ids.
    const std::size_t destinationCount = state_.destinations(roots).size();
    compression_->setChecked(state_.compressionOptIn);
    compression_->setEnabled(state_.compressionAvailable(roots));
    // Shown for a move to one destination or none, the same cases in which compression is
    // unavailable. With two destinations, or with the original kept, the note disappears.
    singleTargetNote_->setVisible(!state_.retainSource && destinationCount <= 1);
    automation_->setChecked(state_.automationEnabled);
    // Automation can be switched only while both the provider text and the recipient text are
    // filled in.
    automation_->setEnabled(state_.hasAutomationAnchors());

    cancel_->setVisible(editing);
    save_->setText(text(editing ? texts::kSaveEdited : texts::kSaveNew));
    save_->setEnabled(state_.canSave(roots));
    rendering_ = false;
}

void FilingProfileEditor::renderRootToggles() {
    const auto& roots = model_.roots();
    // Id and folder name are all a toggle shows or uses, so they decide whether to rebuild. A new
    // name, a new order or an added root differs from shownRoots_; a change in a root's
    // permissions does not and needs no new boxes.
    std::vector<std::pair<support::UUID, std::string>> current;
    for (const LibraryRoot& root : roots) current.emplace_back(root.id, root.url.lastPathComponent());
    if (current != shownRoots_) {
        // Toggles change only in a later turn of their own click, never
        // while a handler of theirs runs.
        for (auto* toggles : {&contextToggleBoxes_, &destinationToggleBoxes_}) {
            // Deleting a box also takes it out of its parent and layout. The list is cleared right
            // after, so no dangling pointer is left for focusOrder().
            for (const RootToggle& toggle : *toggles) delete toggle.box;
            toggles->clear();
        }
        // One factory serves both groups. The member pointer says which set of ids the box edits,
        // so a root can be a context, a destination, both or neither.
        auto make = [this](const LibraryRoot& root, QWidget* parent, QVBoxLayout* lines,
                           std::set<support::UUID> FilingProfileEditorState::*selection) {
            auto* box = new QCheckBox(folderName(root.url), parent);
            box->setProperty("data", true);
            // Copied, because root refers into the coordinator's list, which may change while the
            // box still exists.
            const support::UUID id = root.id;
            connect(box, &QCheckBox::toggled, this, [this, id, selection](bool on) {
                if (rendering_) return;
                if (on)
                    (state_.*selection).insert(id);
                else
                    (state_.*selection).erase(id);
                // This renders while the box is still emitting its signal. The box survives
                // because its click changes a selection and not the roots, so the lists compare
                // equal and nothing is rebuilt.
                changed();
            });
            lines->addWidget(box, 0, Qt::AlignLeft);
            return RootToggle{id, box};
        };
        for (const LibraryRoot& root : roots) {
            contextToggleBoxes_.push_back(
                make(root, contextToggles_, contextLines_, &FilingProfileEditorState::selectedContexts));
            destinationToggleBoxes_.push_back(make(root, destinationToggles_, destinationLines_,
                                                   &FilingProfileEditorState::selectedRootDestinations));
        }
        destinationToggles_->setVisible(!roots.empty());
        // Recorded before the signal goes out, when both toggle lists are complete, so a listener
        // that calls focusOrder() gets the new boxes.
        shownRoots_ = std::move(current);
        emit controlsChanged();
    }
    // Done on each render, also without a rebuild, since loading or resetting a profile changes
    // the selection while the boxes stay. A selected id without a root has no box to check.
    for (const RootToggle& toggle : contextToggleBoxes_)
        toggle.box->setChecked(state_.selectedContexts.count(toggle.id) > 0);
    for (const RootToggle& toggle : destinationToggleBoxes_)
        toggle.box->setChecked(state_.selectedRootDestinations.count(toggle.id) > 0);
}

void FilingProfileEditor::renderChosenFolders() {
    // Order counts in this comparison. Without the early return each keystroke would rebuild the
    // rows and take the focus from a remove button.
    if (state_.selectedFolders == shownFolders_) return;
    // takeAt hands the item to the caller, and deleting an item does not delete its widget, so
    // both are deleted, the widget first because it is reached through the item. The remove button
    // goes with its row, so the button list is cleared next.
    while (QLayoutItem* item = chosenLines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    chosenRemoveButtons_.clear();
    for (const support::FileURL& folder : state_.selectedFolders) {
        auto* row = new QWidget(chosenFolders_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        QLabel* path = selectableLabel(displayPath(folder.path()), row);
        path->setObjectName(QStringLiteral("chosenFolder"));
        path->setWordWrap(true);
        makeSmall(path);
        line->addWidget(path, 1);
        auto* remove = new QPushButton(text(texts::kRemove), row);
        VaderuzuzeButtonStyle::apply(remove, false);
        // Removed in a later turn: the row with this button goes with it.
        connect(remove, &QPushButton::clicked, this, [this, folder] {
            // The folder is captured by value: the loop variable refers into the state's list,
            // which changes before this row is gone.
            QPointer<FilingProfileEditor> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, folder] {
                    if (!self) return;
                    // The argument is the closure's own copy, not an element of the list being
                    // erased from, so it stays intact during the removal and the render that
                    // deletes the row.
                    self->state_.removeFolder(folder);
                    self->render();
                },
                Qt::QueuedConnection);
        });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        chosenLines_->addWidget(row);
        chosenRemoveButtons_.emplace_back(folder, remove);
    }
    chosenFolders_->setVisible(!state_.selectedFolders.empty());
    // Remembered before the signal, so the next comparison is against the rows now on screen.
    shownFolders_ = state_.selectedFolders;
    emit controlsChanged();
}

// Disabled and hidden controls are included, such as cancel for a new profile, so the order holds
// when they come back. The toggles and remove buttons are deleted on a rebuild: fetch the list
// again after controlsChanged and do not keep it.
std::vector<QWidget*> FilingProfileEditor::focusOrder() const {
    std::vector<QWidget*> order{provider_, context_, providerMatch_, recipientMatch_, anchor_};
    for (const RootToggle& toggle : contextToggleBoxes_) order.push_back(toggle.box);
    for (const RootToggle& toggle : destinationToggleBoxes_) order.push_back(toggle.box);
    for (const auto& [folder, remove] : chosenRemoveButtons_) order.push_back(remove);
    for (QWidget* control : std::initializer_list<QWidget*>{chooseFolderButton_, naming_, original_, compression_,
                                                            automation_, cancel_, save_})
        order.push_back(control);
    return order;
}

}  // namespace vaderuzuze::ui
