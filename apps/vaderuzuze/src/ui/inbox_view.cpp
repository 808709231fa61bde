/*
 * Shows the sidebar, the current category's title and screen, and the coordinator's status line,
 * and starts the saving of a folder picked for watching. Category changes come together in
 * setCategory(), whether they start in the sidebar, in the constructor or after a pick in
 * chooseRoot(). Busy and status signals of the coordinator flow the other way, into the screen's
 * enabled state and the status label.
 */
#include "ui/inbox_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"
#include "ui/observed_roots_view.hpp"
#include "ui/root_operations.hpp"
#include "ui/text_styles.hpp"

namespace vaderuzuze::ui {
namespace {

using document_library::LibraryRoot;
using document_library::LibraryRootRole;

// Stored as user data in the sidebar entry and compared in setCategory(), so the visible German
// label can change without breaking the lookup.
const QString kRootsCategory = QStringLiteral("roots");

}  // namespace

InboxView::InboxView(InboxCoordinator& model, FolderChooser chooseFolder, QWidget* parent)
    : QWidget(parent), model_(model), chooseFolder_(std::move(chooseFolder)) {
    auto* columns = new QHBoxLayout(this);

    sidebar_ = new QListWidget(this);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setMaximumWidth(240);
    auto* rootsEntry = new QListWidgetItem(QStringLiteral("Überwachte Ordner"), sidebar_);
    rootsEntry->setData(Qt::UserRole, kRootsCategory);
    columns->addWidget(sidebar_);

    auto* pane = new QVBoxLayout;
    pane->setContentsMargins(24, 24, 24, 24);
    pane->setSpacing(16);
    title_ = plainLabel(QString(), this);
    title_->setObjectName(QStringLiteral("title"));
    makeHeading(title_, 2.0);
    pane->addWidget(title_);

    screens_ = new QStackedWidget(this);
    roots_ = new ObservedRootsView(
        model_, [this] { chooseRoot(LibraryRootRole::inbox, std::nullopt); }, chooseFolder_, screens_);
    screens_->addWidget(roots_);
    pane->addWidget(screens_, 1);

    status_ = plainLabel(QString(), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    makeSecondary(status_);
    pane->addWidget(status_);
    columns->addLayout(pane, 1);

    connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        if (current) setCategory(current->data(Qt::UserRole).toString());
    });
    connect(&model_, &InboxCoordinator::busyChanged, this, &InboxView::showBusy);
    connect(&model_, &InboxCoordinator::statusChanged, this,
            [this] { status_->setText(QString::fromStdString(model_.status())); });
    // The two signals only report later changes, so the present status and busy state are fetched
    // once by hand.
    status_->setText(QString::fromStdString(model_.status()));
    showBusy();
    // The item lists are not here yet; the watched folders come first.
    setCategory(kRootsCategory);
}

// A key other than the roots key is ignored and leaves category, title and screen as they were.
void InboxView::setCategory(const QString& category) {
    if (category != kRootsCategory) return;
    category_ = category;
    for (int row = 0; row < sidebar_->count(); ++row) {
        QListWidgetItem* entry = sidebar_->item(row);
        // setCurrentItem() emits currentItemChanged, which calls setCategory() again. The test for
        // the current item ends that recursion: the nested call finds the entry selected already
        // and does not select it a second time.
        if (entry->data(Qt::UserRole).toString() == category && sidebar_->currentItem() != entry)
            sidebar_->setCurrentItem(entry);
    }
    title_->setText(QStringLiteral("Überwachte Ordner"));
    screens_->setCurrentWidget(roots_);
}

void InboxView::showBusy() {
    // While an operation runs the screen's controls are inert; a change
    // that slips through anyway is dropped by the coordinator.
    roots_->setEnabled(!model_.busy());
}

void InboxView::chooseRoot(LibraryRootRole role, std::optional<support::FileURL> suggestion) {
    const std::optional<support::FileURL> chosen =
        chooseFolder_(this, FolderPanel{std::move(suggestion), QStringLiteral("Überwachen")});
    if (!chosen) return;
    setCategory(kRootsCategory);

    // Links are resolved first, so that a folder picked through a link is compared by its real
    // location and not taken for a second folder.
    const support::FileURL url = support::FileURL::fromPath(support::resolvingSymlinks(chosen->path()), true);
    const auto& roots = model_.roots();
    const auto stored =
        std::find_if(roots.begin(), roots.end(), [&url](const LibraryRoot& root) { return root.url == url; });
    // A stored root is copied whole, with its id and switches; the role argument counts only for a
    // folder not found in the list.
    LibraryRoot root = stored != roots.end()
                           ? *stored
                           : LibraryRoot(support::UUID::random(), url, role, /*enabled=*/true,
                                         /*allowsMutations=*/false);
    startSaveRoot(model_, std::move(root));
}

}  // namespace vaderuzuze::ui
