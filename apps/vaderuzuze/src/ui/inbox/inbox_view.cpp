/*
 * Joins toolbar, sidebar and detail pane into the inbox window and holds the state they share:
 * category, search text and the up to four open sheets. Setters change a value, then have the
 * detail pane render it and emit a change signal. Each sheet has a slot that marks it as bound;
 * the setters close the bound sheet before opening another, and a sheet closed by the user resets
 * its own state through a callback. Imports, scans and new folders are handed to the coordinator
 * as operations.
 */
#include "ui/inbox/inbox_view.hpp"

#include <QDialog>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/mail/gmail_sign_in.hpp"
#include "support/date.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"
#include "ui/inspector/document_inspector.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/filing/filing_review_sheet.hpp"
#include "ui/connections/gmail_source_view.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/inbox_detail_pane.hpp"
#include "ui/inbox/inbox_sidebar.hpp"
#include "ui/inbox/inbox_toolbar.hpp"
#include "ui/actions/root_operations.hpp"
#include "ui/widgets/sheet_presentation.hpp"
#include "ui/inspector/workspace_model.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryRoot;
using document_library::LibraryRootRole;

constexpr int kSidebarMinimumWidth = 190;
constexpr int kSidebarWidth = 220;

}  // namespace

// The desktop and update services are copied out of rowServices here, before the detail pane
// receives the rest by move.
InboxView::InboxView(InboxCoordinator& model, FolderChooser chooseFolder, PDFChooser choosePDFs,
                     InboxRowServices rowServices, QWidget* parent)
    : QWidget(parent), model_(model), chooseFolder_(std::move(chooseFolder)), choosePDFs_(std::move(choosePDFs)),
      desktop_(rowServices.desktop), updates_(rowServices.updates), category_(category::inbox) {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    // The explicit this-> is needed because the constructor's parameter choosePDFs hides the
    // method of that name.
    toolbar_ = new InboxToolbar(model_,
                                {[this] { this->choosePDFs(); },
                                 [this](LibraryRootRole role, std::optional<support::FileURL> suggestion) {
                                     chooseRoot(role, std::move(suggestion));
                                 },
                                 [this] { checkNow(); }},
                                this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    rows->addWidget(toolbar_);

    columns_ = new QSplitter(Qt::Horizontal, this);
    columns_->setObjectName(QStringLiteral("columns"));
    columns_->setChildrenCollapsible(false);
    sidebar_ = new InboxSidebar(model_, columns_);
    sidebar_->setObjectName(QStringLiteral("sidebarColumn"));
    sidebar_->setMinimumWidth(kSidebarMinimumWidth);
    // Passes the member chooseFolder_, since the parameter of nearly the same name has already
    // been moved from.
    detail_ = new InboxDetailPane(*this, model_, chooseFolder_, std::move(rowServices), columns_);
    detail_->setObjectName(QStringLiteral("detail"));
    columns_->addWidget(sidebar_);
    columns_->addWidget(detail_);
    // Extra width goes to the detail pane when the window grows; the sidebar keeps its size.
    columns_->setStretchFactor(0, 0);
    columns_->setStretchFactor(1, 1);
    columns_->setSizes({kSidebarWidth, 10000});
    rows->addWidget(columns_, 1);

    connect(sidebar_, &InboxSidebar::categoryChosen, this, &InboxView::setCategory);
    connect(sidebar_, &InboxSidebar::mailRequested, this, [this] { setShowMail(true); });
    // Selecting emits nothing, so the first rendering has to be asked for explicitly.
    sidebar_->select(category_);
    detail_->render();
}

InboxView::~InboxView() = default;

// ---- State

void InboxView::setCategory(const QString& category) {
    if (category == category_) return;
    // Set before the search is cleared, because setSearch renders at once when there was a text
    // and would otherwise draw the old category again.
    category_ = category;
    setSearch(QString());
    if (category_ == category::completed) model_.acknowledgeCompletions();
    // Needed when the change did not come from a click in the sidebar, as in chooseRoot.
    sidebar_->select(category_);
    detail_->render();
    emit categoryChanged();
}

void InboxView::setSearch(const QString& search) {
    if (search == search_) return;
    search_ = search;
    detail_->render();
    emit searchChanged();
}

void InboxView::setTargeted(bool targeted) {
    if (targeted == targeted_) return;
    targeted_ = targeted;
    detail_->update();
}

// Replaces whatever review sheet is open; an empty item only closes it.
void InboxView::setEditing(std::optional<LibraryItem> item) {
    dismiss(editingSheet_);
    editing_ = std::move(item);
    if (!editing_) return;
    auto* sheet = new FilingReviewSheet(model_, *editing_, {chooseFolder_, desktop_, updates_});
    // The history takes the sheet's place once a filing holds the item.
    connect(sheet, &FilingReviewSheet::historyRequested, this, [this](LibraryItem held) {
        // The item is held by value, so it outlives the closing of the sheet that sent it.
        setEditing(std::nullopt);
        setHistory(std::move(held));
    });
    presentBoundSheet(editingSheet_, sheet, &InboxView::editingClosed);
}

void InboxView::setHistory(std::optional<LibraryItem> item) {
    dismiss(historySheet_);
    history_ = std::move(item);
    if (!history_) return;
    // The window's desktop, as its rows and the review sheet have it.
    auto* sheet = new FilingHistoryView(model_, *history_, desktop_ ? desktop_ : systemDesktopServices());
    presentBoundSheet(historySheet_, sheet, &InboxView::historyClosed);
}

void InboxView::setInspector(std::shared_ptr<WorkspaceModel> inspector) { inspector_ = std::move(inspector); }

// The sheet is built from inspector_ at this moment, so setInspector has to come first; setting a
// model later does not reach an open sheet.
void InboxView::setShowInspector(bool show) {
    if (show == showInspector_) return;
    showInspector_ = show;
    if (!show) {
        dismiss(inspectorSheet_);
        return;
    }
    // Without a model the sheet opens with no content.
    QDialog* sheet = inspector_ ? new DocumentInspector(inspector_) : new QDialog;
    if (!inspector_) sheet->setObjectName(QStringLiteral("emptyInspector"));
    presentBoundSheet(inspectorSheet_, sheet, &InboxView::inspectorClosed);
}

void InboxView::setShowMail(bool show) {
    if (show == showMail_) return;
    showMail_ = show;
    if (!show) {
        dismiss(mailSheet_);
        return;
    }
    // A sign-in given to this window takes precedence over the shared one.
    auto signIn = gmailSignIn_ ? gmailSignIn_ : sharedGmailSignIn();
    presentBoundSheet(mailSheet_, new GmailSourceView(model_, std::move(signIn), chooseFolder_), &InboxView::mailClosed);
}

void InboxView::openInspector(const LibraryItem& item) {
    // The document record below needs the fingerprint's size and digest, so an item without one
    // opens nothing.
    if (!item.fingerprint) return;
    // The application's compression engine; the window's folder panel and
    // desktop.
    auto inspector = std::make_shared<WorkspaceModel>(
        std::nullopt, WorkspaceModel::JournalWriter{},
        WorkspaceServices{&makeApplicationPDFCompressionProcessor, chooseFolder_, desktop_, {}});
    inspector->setDocuments({document_workflow::DocumentRecord{item.sourceURL, item.fingerprint->byteCount,
                                                               item.fingerprint->digest, std::nullopt, 0}});
    inspector->setSelection(item.sourceURL);
    inspector->selectionChanged();
    // Nothing of an earlier inspector is carried over.
    setShowInspector(false);
    // Belongs between closing and showing: with the flag still true, setShowInspector(true) would
    // return early and the old sheet would keep its model.
    setInspector(std::move(inspector));
    setShowInspector(true);
}

// Binds the sheet to its slot before showing it, and has its closing run reset. The callback holds
// the view weakly, since the view may be gone by then. Example: if history sheet B replaces A,
// dismiss has emptied the slot, so A's closing matches no slot and leaves B's state alone; when
// the user closes B, the slot matches and historyClosed runs.
void InboxView::presentBoundSheet(QPointer<QDialog>& slot, QDialog* sheet, void (InboxView::*reset)()) {
    slot = sheet;
    QPointer<InboxView> self(this);
    presentSheet(this, sheet, [self, sheet, reset] {
        // Only the sheet that is bound now resets the binding: a sheet
        // replaced by a newer one closes without a say.
        if (self && (self->editingSheet_ == sheet || self->historySheet_ == sheet ||
                     self->inspectorSheet_ == sheet || self->mailSheet_ == sheet))
            (self.data()->*reset)();
    });
}

// The slot is emptied before reject, so the closing callback no longer finds the sheet bound and
// does not wipe state the caller is about to set. An empty slot is fine, which lets setters call
// this unconditionally.
void InboxView::dismiss(QPointer<QDialog>& slot) {
    QPointer<QDialog> sheet = slot;
    slot = nullptr;
    if (sheet) sheet->reject();
}

void InboxView::editingClosed() {
    editingSheet_ = nullptr;
    editing_.reset();
}

void InboxView::historyClosed() {
    historySheet_ = nullptr;
    history_.reset();
}

// The flag must fall along with the slot; left true, the next setShowInspector(true) would do
// nothing.
void InboxView::inspectorClosed() {
    inspectorSheet_ = nullptr;
    showInspector_ = false;
}

void InboxView::mailClosed() {
    mailSheet_ = nullptr;
    showMail_ = false;
}

// ---- Selections

std::vector<InboxView::LibraryItem> InboxView::categoryItems() const {
    // The ui:: prefix reaches the free function; without it the name would mean this method.
    return ui::categoryItems(category_, model_.items(), model_.roots());
}

// Ignores the search text and stops at the first match. With three items in the category and a
// search that hits none, this is false while visible() is empty.
bool InboxView::categoryIsEmpty() const {
    const auto& items = model_.items();
    const auto& roots = model_.roots();
    return std::none_of(items.begin(), items.end(),
                        [&](const LibraryItem& item) { return inCategory(category_, item, roots); });
}

std::vector<InboxView::LibraryItem> InboxView::visible() const { return searched(categoryItems(), search_); }

QString InboxView::title() const { return categoryTitle(category_); }

// Looks at the role alone; a disabled inbox root counts too.
bool InboxView::hasInboxRoots() const {
    const auto& roots = model_.roots();
    return std::any_of(roots.begin(), roots.end(),
                       [](const LibraryRoot& root) { return root.role == LibraryRootRole::inbox; });
}

// ---- Choosers

void InboxView::choosePDFs() {
    std::vector<support::FileURL> chosen = choosePDFs_(window(), PDFPanel{});
    if (chosen.empty()) return;
    // The operation owns the chosen files, because it can run after this method has returned.
    CoordinatorOperation importing = [chosen = std::move(chosen)](InboxCoordinator& coordinator) {
        return coordinator.importFiles(chosen);
    };
    startLater(model_, std::move(importing));
}

void InboxView::chooseRoot(LibraryRootRole role, std::optional<support::FileURL> suggestion) {
    FolderPanel panel{std::move(suggestion), QStringLiteral("Überwachen")};
    const std::optional<support::FileURL> chosen = chooseFolder_(window(), panel);
    // Cancelling the panel leaves category and roots as they were.
    if (!chosen) return;
    setCategory(category::roots);

    // Links are resolved before the comparison, so a folder chosen through a link to a stored root
    // is looked up by its real path.
    const support::FileURL url = support::FileURL::fromPath(support::resolvingSymlinks(chosen->path()), true);
    const auto& roots = model_.roots();
    const auto stored =
        std::find_if(roots.begin(), roots.end(), [&url](const LibraryRoot& root) { return root.url == url; });
    // A folder already stored is saved with its own values and the role argument is not applied:
    // one stored as archive stays archive even when chosen through "Eingangsordner…". Only a new
    // root takes the role, starting enabled and without permission for mutations.
    LibraryRoot root = stored != roots.end()
                           ? *stored
                           : LibraryRoot(support::UUID::random(), url, role, /*enabled=*/true,
                                         /*allowsMutations=*/false);
    startSaveRoot(model_, std::move(root));
}

void InboxView::checkNow() {
    CoordinatorOperation scanning = [](InboxCoordinator& coordinator) {
        // The time is read when the operation runs, not when the button is clicked.
        return coordinator.refresh(support::Date::now(), true);
    };
    startLater(model_, std::move(scanning));
}

}  // namespace vaderuzuze::ui
