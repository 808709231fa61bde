/*
 * Shows one of two pages: a placeholder with an add button, or a scrolling column with one row for
 * each published folder. The coordinator's signals and the callbacks of saves and removals end in
 * render(), which rebuilds the rows only when they no longer match the folders and then hands each
 * row its record. User actions come back through the rows' callbacks bound to an id; the handler
 * looks the folder up again at that moment and sends off a changed copy or a removal.
 */
#include "ui/inbox/observed_roots_view.hpp"

#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "support/paths.hpp"
#include "ui/actions/root_operations.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::ui {

ObservedRootsView::ObservedRootsView(InboxCoordinator& model, std::function<void()> addInbox,
                                     FolderChooser chooseSubfolder, QWidget* parent)
    : QWidget(parent), model_(model), addInbox_(std::move(addInbox)),
      chooseSubfolder_(std::move(chooseSubfolder)) {
    pages_ = new QStackedLayout(this);
    placeholder_ = buildPlaceholder();
    pages_->addWidget(placeholder_);

    list_ = new QScrollArea(this);
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget(list_);
    auto* rowsColumn = new QVBoxLayout(rows);
    // The rows get a layout of their own so that an appended row lands above the stretch, which
    // keeps a short list at the top.
    rowsLayout_ = new QVBoxLayout;
    rowsColumn->addLayout(rowsLayout_);
    rowsColumn->addStretch(1);
    list_->setWidget(rows);
    pages_->addWidget(list_);

    connect(&model_, &InboxCoordinator::rootsChanged, this, &ObservedRootsView::render);
    connect(&model_, &InboxCoordinator::rootNotesChanged, this, &ObservedRootsView::render);
    // The signals report only later changes, so the state already published is drawn here, once
    // both pages and the row layout exist.
    render();
}

QWidget* ObservedRootsView::buildPlaceholder() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);

    auto* symbol = new QLabel(page);
    symbol->setPixmap(QIcon::fromTheme(QStringLiteral("folder-new")).pixmap(48, 48));
    column->addWidget(symbol, 0, Qt::AlignHCenter);

    QLabel* title = plainLabel(QStringLiteral("Noch keine überwachten Ordner"), page);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    makeHeading(title, 1.4);
    column->addWidget(title, 0, Qt::AlignHCenter);

    QLabel* description = plainLabel(QStringLiteral("Füge einen Eingangsordner hinzu, damit neue PDFs dort "
                                                    "lokal geprüft werden können."),
                                     page);
    description->setObjectName(QStringLiteral("placeholderDescription"));
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter);
    makeSecondary(description);
    column->addWidget(description);

    auto* add = new QPushButton(QStringLiteral("Eingangsordner hinzufügen…"), page);
    add->setObjectName(QStringLiteral("addInbox"));
    add->setDefault(true);
    connect(add, &QPushButton::clicked, this, [this] { addInbox_(); });
    column->addWidget(add, 0, Qt::AlignHCenter);

    column->addStretch(1);
    return page;
}

void ObservedRootsView::render() {
    const std::vector<Root>& roots = model_.roots();
    // With both end iterators given, std::equal also fails on different lengths. Rows A, B against
    // folders B, A differ at the first pair, so a mere reordering rebuilds too.
    const bool sameRows = std::equal(rows_.begin(), rows_.end(), roots.begin(), roots.end(),
                                     [](const ObservedRootRow* row, const Root& root) {
                                         return row->id() == root.id && row->role() == root.role;
                                     });
    // From here on rows_ and roots match index by index, which the loop below relies on.
    if (!sameRows) rebuildRows();
    if (roots.empty()) {
        pages_->setCurrentWidget(placeholder_);
        return;
    }
    const auto& notes = model_.rootNotes();
    for (std::size_t index = 0; index < roots.size(); ++index) {
        const auto note = notes.find(roots[index].id);
        rows_[index]->display(roots[index], note == notes.end() ? nullptr : &note->second);
    }
    pages_->setCurrentWidget(list_);
}

void ObservedRootsView::rebuildRows() {
    // No handler of a row is running here: rows only start work in a later
    // turn, so deleting them at once is safe.
    for (ObservedRootRow* row : rows_) delete row;
    rows_.clear();

    // Ids of vanished folders are dropped on the way: with A and B open and folders B and C
    // published, only B is kept. The old set is replaced after the loop because the loop still
    // reads it.
    std::set<support::UUID> stillOpen;
    for (const Root& root : model_.roots()) {
        const support::UUID id = root.id;
        const bool open = openExclusions_.count(id) > 0;
        if (open) stillOpen.insert(id);
        ObservedRootRowActions actions{
            [this, id](RootEdit edit) { storeChange(id, edit); },
            [this, id] {
                // The panel opens in a later turn, after the row's handler has returned. Opened
                // directly, its nested event loop could bring a rootsChanged that deletes the row
                // while its handler is still on the stack.
                QMetaObject::invokeMethod(this, [this, id] { excludeSubfolder(id); }, Qt::QueuedConnection);
            },
            [this, id] { stopWatching(id); },
            [this, id](bool isOpen) {
                if (isOpen)
                    openExclusions_.insert(id);
                else
                    openExclusions_.erase(id);
            },
        };
        auto* row = new ObservedRootRow(id, root.role, std::move(actions), open, list_->widget());
        rowsLayout_->addWidget(row);
        rows_.push_back(row);
    }
    openExclusions_ = std::move(stillOpen);
}

// The pointer leads into the coordinator's own list, so it must not be kept across anything that
// may change the roots.
const ObservedRootsView::Root* ObservedRootsView::shownRoot(const support::UUID& id) const {
    const auto& roots = model_.roots();
    const auto found =
        std::find_if(roots.begin(), roots.end(), [&id](const Root& root) { return root.id == id; });
    return found == roots.end() ? nullptr : &*found;
}

void ObservedRootsView::storeChange(const support::UUID& id, const RootEdit& edit) {
    const Root* shown = shownRoot(id);
    if (!shown) return;
    // The whole record is sent, so the fields the edit leaves alone carry the values published at
    // this moment.
    Root copy = *shown;
    edit(copy);
    // Once the coordinator has answered, show what it holds: a change it
    // dropped must not stay visible in the control that made it.
    QPointer<ObservedRootsView> view(this);
    // The QPointer turns null if the screen is destroyed before the answer arrives, and the
    // callback then does nothing.
    startSaveRoot(model_, std::move(copy), [view] {
        if (view) view->render();
    });
}

void ObservedRootsView::excludeSubfolder(const support::UUID& id) {
    const Root* shown = shownRoot(id);
    if (!shown) return;
    QPointer<ObservedRootsView> view(this);
    const std::optional<support::FileURL> chosen = chooseSubfolder_(this, FolderPanel{shown->url, QString()});
    // The panel is modal: the folder may have changed or gone meanwhile.
    if (!chosen || !view) return;
    // The pointer taken before the panel opened may refer to a replaced list by now.
    shown = shownRoot(id);
    if (!shown) return;

    const support::FileURL subfolder = chosen->standardized();
    const bool inside = support::hasComponentPrefix(shown->url.standardized().path(), subfolder.path());
    const auto& excluded = shown->excludedPaths;
    const bool known = std::find(excluded.begin(), excluded.end(), *chosen) != excluded.end();
    if (!inside || known) return;
    storeChange(id, [subfolder](Root& root) { root.excludedPaths.push_back(subfolder); });
}

void ObservedRootsView::stopWatching(const support::UUID& id) {
    const Root* shown = shownRoot(id);
    if (!shown) return;
    QPointer<ObservedRootsView> view(this);
    startRemoveRoot(model_, *shown, [view] {
        if (view) view->render();
    });
}

}  // namespace vaderuzuze::ui
