#pragma once
// The settings screen of the watched folders. It keeps nothing of the
// folders: every display reads the coordinator's published roots and notes,
// and every change goes to the coordinator as a changed copy of the
// folder's whole record. Which of two quick changes wins is the
// coordinator's decision, not the screen's.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <set>
#include <vector>

#include "document_library/library_root.hpp"
#include "support/uuid.hpp"
#include "ui/widgets/folder_chooser.hpp"
#include "ui/inbox/observed_root_row.hpp"

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class ObservedRootsView final : public QWidget {
    Q_OBJECT

public:
    // `addInbox` lets the user add an inbox folder (the window's chooser);
    // `chooseSubfolder` is the panel for a subfolder to exclude.
    ObservedRootsView(InboxCoordinator& model, std::function<void()> addInbox,
                      FolderChooser chooseSubfolder = fileDialogFolderChooser(),
                      QWidget* parent = nullptr);

private:
    using Root = document_library::LibraryRoot;

    QWidget* buildPlaceholder();
    // Shows the published state. Rows are kept while the folders keep their
    // order and roles, so that focus and selections survive a scan's notes.
    void render();
    void rebuildRows();

    // The folder as the screen shows it now, if it still shows it.
    const Root* shownRoot(const support::UUID& id) const;
    void storeChange(const support::UUID& id, const RootEdit& edit);
    void excludeSubfolder(const support::UUID& id);
    void stopWatching(const support::UUID& id);

    InboxCoordinator& model_;
    std::function<void()> addInbox_;
    FolderChooser chooseSubfolder_;

    QStackedLayout* pages_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<ObservedRootRow*> rows_;
    // The only state of the screen: which rows have their exclusions open.
    std::set<support::UUID> openExclusions_;
};

}  // namespace vaderuzuze::ui
