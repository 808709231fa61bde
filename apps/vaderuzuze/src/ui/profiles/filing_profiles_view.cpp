/*
 * Shows a panel of two stacked pages: a scrolling form with the editor, the stored profiles and a
 * link, and a page that takes in the exact-copies screen while that is open. When the
 * coordinator's profiles change, renderProfiles rebuilds the rows from its current list and ends
 * in orderTabs, which joins the editor's controls, the row buttons and the link into one tab
 * chain. Each row button works on its own copy of the profile: one loads it into the editor, the
 * other two queue a coordinator operation. Showing and hiding the panel also drive its entry at
 * the update gate, and the first showing loads the seed.
 */
#include "ui/profiles/filing_profiles_view.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/profiles/exact_copies_view.hpp"
#include "ui/profiles/filing_profile_editor.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/render_when_shown.hpp"
#include "ui/actions/root_operations.hpp"
#include "ui/widgets/symbols.hpp"
#include "ui/widgets/text_styles.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::FilingProfile;
using document_library::FilingSourceRetentionMode;
namespace texts = profile_texts;

constexpr int kRowSpacing = 4;
constexpr int kSectionSpacing = 18;
constexpr int kNameLines = 2;

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

QFrame* sectionBox(QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setFrameShape(QFrame::StyledPanel);
    return box;
}

QLabel* caption(const QString& words, QWidget* parent) {
    QLabel* label = plainLabel(words, parent);
    makeSmall(label);
    makeSecondary(label);
    return label;
}

QPushButton* borderless(const char* title, QWidget* parent) {
    auto* button = new QPushButton(text(title), parent);
    button->setFlat(true);
    // In a dialog a push button is auto-default unless told otherwise, and Enter could then press
    // it while the user is typing in a field.
    button->setAutoDefault(false);
    return button;
}

// The profile is taken by value so that the coroutine's frame owns it after the lambda that
// started it has returned. The bool that saving yields is dropped, which gives saving and removing
// the same task type.
QCoro::Task<> savingProfile(InboxCoordinator& model, FilingProfile profile) {
    QCoro::Task<bool> task = model.saveFilingProfile(std::move(profile));
    co_await task;
}

QCoro::Task<> removingProfile(InboxCoordinator& model, FilingProfile profile) {
    QCoro::Task<> task = model.removeFilingProfile(std::move(profile));
    co_await task;
}

}  // namespace

FilingProfilesView::FilingProfilesView(InboxCoordinator& model, std::optional<FilingProfile> seed,
                                       QWidget* parent)
    : FilingProfilesView(model, std::move(seed), FilingProfilesServices{}, parent) {}

// The order matters: pages_ is the parent both build functions use, and buildForm creates the
// editor that the connection below needs.
FilingProfilesView::FilingProfilesView(InboxCoordinator& model, std::optional<FilingProfile> seed,
                                       FilingProfilesServices services, QWidget* parent)
    : QWidget(parent), model_(model), seed_(std::move(seed)), services_(std::move(services)) {
    // Filled in before buildForm, which hands the chooser to the editor.
    if (!services_.chooseFolder) services_.chooseFolder = fileDialogFolderChooser();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    form_ = buildForm();
    pages_->addWidget(form_);
    copiesPage_ = buildCopiesPage();
    pages_->addWidget(copiesPage_);
    pages_->setCurrentWidget(form_);
    layout->addWidget(pages_);

    connect(&model_, &InboxCoordinator::profilesChanged, new RenderWhenShown(this, [this] { renderProfiles(); }),
            &RenderWhenShown::changed);
    // orderTabs asks the editor for its focus order afresh, so the chain is rebuilt whenever the
    // editor reports a change of its controls.
    connect(editor_, &FilingProfileEditor::controlsChanged, this, &FilingProfilesView::orderTabs);
    // The signal covers later changes only; the profiles already stored get their rows, and the
    // panel its first tab order, from this call.
    renderProfiles();
}

FilingProfilesView::~FilingProfilesView() {
    // A panel deleted while on screen is never told it is hidden.
    if (registered_) updates().removeOpenEditor(updaterEditorID_);
}

VaderuzuzeUpdates& FilingProfilesView::updates() const {
    return services_.updates ? *services_.updates : VaderuzuzeUpdates::shared();
}

// Sets editor_, noProfiles_, rows_, rowLines_ and copiesLink_ on the way. renderProfiles and
// orderTabs use these without a null check, so neither may run before this has returned.
QWidget* FilingProfilesView::buildForm() {
    auto* scroll = new QScrollArea(pages_);
    scroll->setObjectName(QStringLiteral("profilesForm"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The controls take the keyboard; the area follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(kSectionSpacing);

    editor_ = new FilingProfileEditor(model_, services_.chooseFolder, content);
    editor_->setObjectName(QStringLiteral("editor"));
    column->addWidget(editor_);

    auto* profiles = new QWidget(content);
    auto* profilesColumn = new QVBoxLayout(profiles);
    profilesColumn->setContentsMargins(0, 0, 0, 0);
    profilesColumn->addWidget(sectionTitle(text(texts::kProfilesSection), profiles));
    QFrame* profilesBox = sectionBox(profiles);
    auto* boxColumn = new QVBoxLayout(profilesBox);
    noProfiles_ = plainLabel(text(texts::kNoProfiles), profilesBox);
    noProfiles_->setObjectName(QStringLiteral("noProfiles"));
    makeSecondary(noProfiles_);
    boxColumn->addWidget(noProfiles_);
    // The rows have a container of their own, so that renderProfiles can empty and hide it without
    // touching the label for the empty list.
    rows_ = new QWidget(profilesBox);
    rowLines_ = new QVBoxLayout(rows_);
    rowLines_->setContentsMargins(0, 0, 0, 0);
    boxColumn->addWidget(rows_);
    profilesColumn->addWidget(profilesBox);
    column->addWidget(profiles);

    auto* copies = new QWidget(content);
    auto* copiesColumn = new QVBoxLayout(copies);
    copiesColumn->setContentsMargins(0, 0, 0, 0);
    copiesColumn->addWidget(sectionTitle(text(texts::kCopiesSection), copies));
    QFrame* copiesBox = sectionBox(copies);
    auto* linkLine = new QHBoxLayout(copiesBox);
    copiesLink_ = borderless(texts::kCopiesLink, copiesBox);
    copiesLink_->setObjectName(QStringLiteral("copiesLink"));
    copiesLink_->setIcon(symbolIcon("chevron.right"));
    // A button draws its icon before its text; the mirrored direction puts the chevron after it.
    copiesLink_->setLayoutDirection(Qt::RightToLeft);
    // Opened in a later turn: the click has ended before the page changes.
    connect(copiesLink_, &QPushButton::clicked, this, [this] {
        QPointer<FilingProfilesView> self(this);
        QMetaObject::invokeMethod(
            this, [self] { if (self) self->showExactCopies(); }, Qt::QueuedConnection);
    });
    linkLine->addWidget(copiesLink_, 0, Qt::AlignLeft);
    linkLine->addStretch(1);
    copiesColumn->addWidget(copiesBox);
    column->addWidget(copies);
    // Takes the spare height, so that the sections stay together at the top of a tall panel.
    column->addStretch(1);

    scroll->setWidget(content);
    return scroll;
}

// Builds only the bar with the way back. The page's layout stays open at the end: showExactCopies
// appends a new screen below the bar each time it is called.
QWidget* FilingProfilesView::buildCopiesPage() {
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("copiesPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    back_ = new QPushButton(text(texts::kBack), page);
    back_->setObjectName(QStringLiteral("back"));
    back_->setFlat(true);
    back_->setAutoDefault(false);
    // The platform's standard key for going back. A shortcut works only while its button is
    // visible, so it has no effect on the profiles page.
    back_->setShortcut(QKeySequence::Back);
    // Queued like the link's click, since going back hides the page this button is on and moves
    // the focus away from it.
    connect(back_, &QPushButton::clicked, this, [this] {
        QPointer<FilingProfilesView> self(this);
        QMetaObject::invokeMethod(
            this, [self] { if (self) self->showProfiles(); }, Qt::QueuedConnection);
    });
    bar->addWidget(back_, 0, Qt::AlignVCenter);
    bar->addWidget(sectionTitle(text(texts::kCopiesSection), page), 0, Qt::AlignVCenter);
    bar->addStretch(1);
    column->addLayout(bar);
    return page;
}

// Calling this while the screen is open replaces it. The old one lives on until the event loop
// deletes it, but copies_ lets go of it at once, so exactCopies() gives the new screen from here
// on.
void FilingProfilesView::showExactCopies() {
    if (copies_) {
        copies_->deleteLater();
        copies_ = nullptr;
    }
    // Each opening starts the screen in its initial state.
    copies_ = new ExactCopiesView(model_, copiesPage_);
    copies_->setObjectName(QStringLiteral("exactCopies"));
    copiesPage_->layout()->addWidget(copies_);
    pages_->setCurrentWidget(copiesPage_);
    // The link that led here is on the page now hidden, so the keyboard continues at the way back.
    back_->setFocus(Qt::OtherFocusReason);
}

// The form was only covered by the other page and is not rebuilt, which is why the editor's
// content survives the detour. With no exact-copies screen open, this just shows the form and
// focuses the link.
void FilingProfilesView::showProfiles() {
    pages_->setCurrentWidget(form_);
    if (copies_) {
        // A computation or confirmation it started runs on unseen.
        copies_->deleteLater();
        copies_ = nullptr;
    }
    copiesLink_->setFocus(Qt::OtherFocusReason);
}

void FilingProfilesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. hideEvent kept the registration in that case, so there is nothing to do again.
    if (event->spontaneous()) return;
    if (!registered_) {
        updates().insertOpenEditor(updaterEditorID_);
        registered_ = true;
    }
    if (!seeded_ && seed_) {
        // Stays set for the panel's life: loading the seed again on a later showing would
        // overwrite what the user has changed in the editor since.
        seeded_ = true;
        editor_->beginEditing(*seed_, true);
    }
}

void FilingProfilesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window still holds the panel open.
    if (event->spontaneous() || !registered_) return;
    updates().removeOpenEditor(updaterEditorID_);
    // Lets the next showing register again, and keeps the destructor from removing an identifier
    // that is already released.
    registered_ = false;
}

// Rebuilds the rows from scratch, because the texts and click handlers of a row are fixed to the
// profile it was built from.
void FilingProfilesView::renderProfiles() {
    const std::vector<FilingProfile>& profiles = model_.profiles();
    noProfiles_->setVisible(profiles.empty());
    // The rows' actions start in a later turn, so no handler of a row runs
    // while the rows are replaced.
    while (QLayoutItem* item = rowLines_->takeAt(0)) {
        // takeAt only takes the item out of the layout; the row widget is still a child of rows_
        // and would stay on screen. Deleting it deletes its labels and buttons too.
        delete item->widget();
        delete item;
    }
    // The buttons went with their rows, so these pointers must be gone before profileRow appends
    // new ones and orderTabs reads the list.
    rowButtons_.clear();
    for (const FilingProfile& profile : profiles) rowLines_->addWidget(profileRow(profile, rows_));
    rows_->setVisible(!profiles.empty());
    // New widgets join at the end of Qt's focus chain, behind the link, so the order has to be set
    // again after each rebuild.
    orderTabs();
}

// Besides building the row, this appends its three buttons to rowButtons_, so the order of the
// calls is also the tab order of the rows.
QWidget* FilingProfilesView::profileRow(const FilingProfile& profile, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("profileRow"));
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(kRowSpacing);

    auto* first = new QHBoxLayout;
    // A provider's name as long as a sentence wraps, and what two lines do
    // not hold ends in "…": a label as wide as the name would push the
    // page sideways and its buttons out of sight.
    auto* name = new ClampedLabel(kNameLines, row);
    name->setFullText(QString::fromStdString(profile.providerLabel) + QStringLiteral(" \u00B7 ") +
                      QString::fromStdString(profile.contextLabel));
    name->setObjectName(QStringLiteral("profileName"));
    first->addWidget(name, 1);
    QLabel* mode = caption(text(profile.automationEnabled ? texts::kAutomationActive : texts::kReviewOnly), row);
    mode->setObjectName(QStringLiteral("profileMode"));
    first->addWidget(mode, 0, Qt::AlignRight);
    lines->addLayout(first);

    const bool retains = profile.sourceRetentionMode == FilingSourceRetentionMode::retainSource;
    // Two context folders, three destinations and a kept source read "2 Ordner · 3 Ziele ·
    // Original behalten".
    QLabel* summary = caption(QString::number(profile.contextRootIDs.size()) + text(texts::kFolders) +
                                  QString::number(profile.approvedDestinations.size()) + text(texts::kTargets) +
                                  text(retains ? texts::kKeepsOriginal : texts::kMovesOriginal),
                              row);
    summary->setObjectName(QStringLiteral("profileSummary"));
    lines->addWidget(summary);

    auto* buttons = new QHBoxLayout;
    QPushButton* edit = borderless(texts::kEdit, row);
    edit->setObjectName(QStringLiteral("edit"));
    // The handler captures a copy, since the reference points into the coordinator's list and need
    // not outlive this call.
    connect(edit, &QPushButton::clicked, this, [this, profile] { editor_->beginEditing(profile, false); });
    QPushButton* automation =
        borderless(profile.automationEnabled ? texts::kDisableAutomation : texts::kEnableAutomation, row);
    automation->setObjectName(QStringLiteral("toggleAutomation"));
    connect(automation, &QPushButton::clicked, this, [this, profile] {
        // The captured profile itself stays as it is, so a second click before the row is rebuilt
        // asks for the same value again instead of switching back.
        FilingProfile changed = profile;
        changed.automationEnabled = !changed.automationEnabled;
        // The operation carries its own copy, because the row and this handler may be gone by the
        // time it runs.
        CoordinatorOperation operation = [changed](InboxCoordinator& model) {
            return savingProfile(model, changed);
        };
        startLater(model_, std::move(operation));
    });
    QPushButton* remove = borderless(texts::kRemoveProfile, row);
    remove->setObjectName(QStringLiteral("removeProfile"));
    connect(remove, &QPushButton::clicked, this, [this, profile] {
        CoordinatorOperation operation = [profile](InboxCoordinator& model) {
            return removingProfile(model, profile);
        };
        startLater(model_, std::move(operation));
    });
    for (QPushButton* button : {edit, automation, remove}) {
        buttons->addWidget(button);
        rowButtons_.push_back(button);
    }
    buttons->addStretch(1);
    lines->addLayout(buttons);
    return row;
}

// Links each widget to the one before it. An editor with controls A and B and a single row give A,
// B, edit, automation, remove, link: six widgets and five calls. The link is in the list in any
// case, so it is not empty even without rows.
void FilingProfilesView::orderTabs() {
    std::vector<QWidget*> order = editor_->focusOrder();
    order.insert(order.end(), rowButtons_.begin(), rowButtons_.end());
    order.push_back(copiesLink_);
    for (std::size_t index = 1; index < order.size(); ++index) setTabOrder(order[index - 1], order[index]);
}

}  // namespace vaderuzuze::ui
