/*
 * Lays out three buttons and forwards their clicks to the callbacks in actions_, doing no work of
 * its own. The folder button opens a menu whose entries each pair a root role with a function that
 * yields the suggested start folder. The coordinator's busyChanged signal enables or disables the
 * buttons together.
 */
#include "ui/inbox/inbox_toolbar.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "ui/inbox/suggested_folders.hpp"
#include "ui/widgets/symbols.hpp"

namespace vaderuzuze::ui {

using document_library::LibraryRootRole;

// Callbacks are called unchecked, so the caller must set all three: an empty std::function throws
// when called.
InboxToolbar::InboxToolbar(InboxCoordinator& model, InboxToolbarActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    // The leading stretch pushes the buttons to the right edge.
    row->addStretch(1);

    QToolButton* pdfs = addButton("addPDFs", "plus", QStringLiteral("PDFs hinzufügen…"));
    connect(pdfs, &QToolButton::clicked, this, [this] { actions_.addPDFs(); });
    row->addWidget(pdfs);

    QToolButton* folders = addButton("addFolder", "folder.badge.plus", QStringLiteral("Ordner hinzufügen"));
    // A click opens the menu at once, so this button has no clicked connection.
    folders->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(folders);
    menu->setObjectName(QStringLiteral("addFolderMenu"));
    // The suggestions are taken when the entry is chosen: home is where it
    // is then.
    using Suggestion = std::optional<support::FileURL> (*)();
    // The suggestion is a plain function pointer, copied into each connection, so it stays valid
    // after the constructor's locals are gone.
    auto entry = [this, menu](const char* name, const QString& title, LibraryRootRole role, Suggestion suggestion) {
        QAction* action = menu->addAction(title);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this,
                [this, role, suggestion] { actions_.addFolder(role, suggestion()); });
    };
    const Suggestion none = [] { return std::optional<support::FileURL>(); };
    entry("inboxFolder", QStringLiteral("Eingangsordner…"), LibraryRootRole::inbox, none);
    entry("downloadsFolder", QStringLiteral("Downloads…"), LibraryRootRole::inbox,
          [] { return std::optional(downloadsSuggestion()); });
    entry("nasSyncFolder", QStringLiteral("NAS-Sync…"), LibraryRootRole::inbox,
          [] { return std::optional(nasSyncSuggestion()); });
    entry("archiveFolder", QStringLiteral("Archivordner…"), LibraryRootRole::archive, none);
    folders->setMenu(menu);
    row->addWidget(folders);

    QToolButton* check = addButton("checkNow", "arrow.clockwise", QStringLiteral("Jetzt prüfen"));
    connect(check, &QToolButton::clicked, this, [this] { actions_.checkNow(); });
    row->addWidget(check);

    connect(&model_, &InboxCoordinator::busyChanged, this, &InboxToolbar::showBusy);
    // busyChanged reports only later changes; this call takes over the state at construction.
    showBusy();
}

// Sets up the button but does not place it; the caller adds it to the row.
QToolButton* InboxToolbar::addButton(const char* name, const char* symbol, const QString& title) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(symbolIcon(symbol));
    button->setText(title);
    button->setAccessibleName(title);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Looks the buttons up as children, so another one made by addButton is covered without being
// registered.
void InboxToolbar::showBusy() {
    // Only the toolbar waits for the coordinator; the sidebar stays usable.
    for (QToolButton* button : findChildren<QToolButton*>()) button->setEnabled(!model_.busy());
}

}  // namespace vaderuzuze::ui
