#pragma once
// The right-hand column of the inbox window: the category's title with the
// search field, the inbox's hint line, the content (the item list, the
// welcome screen, an empty state, or a screen of its own) and the
// coordinator's status line. The whole pane takes dropped PDFs in. It holds
// nothing of its own beyond the rows it keeps per item id: what it shows
// follows the window's state and the coordinator's.
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "document_library/library_item_list.hpp"
#include "document_library/library_root.hpp"
#include "ui/connections/analysis_connection_view.hpp"
#include "ui/widgets/desktop_services.hpp"
#include "ui/filing/filing_comparison_row.hpp"
#include "ui/widgets/folder_chooser.hpp"
#include "ui/inbox/inbox_item_list.hpp"

class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;

class QVBoxLayout;
namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class ClampedLabel;
class ContentUnavailableView;
class ExactCopiesView;
class FilingProfilesView;
class VaderuzuzeUpdates;
class InboxView;
class InboxWelcomeView;
class ObservedRootsView;
class OperationHistoryView;

// What the rows of the list are handed besides the coordinator.
struct InboxRowServices {
    // None: the system's, made when first needed.
    std::shared_ptr<DesktopServices> desktop;
    TargetCheck checkTarget = &standardTargetCheck;
    // The gate the profiles screen registers with; none: the application's.
    VaderuzuzeUpdates* updates = nullptr;
};

class InboxDetailPane final : public QWidget {
    Q_OBJECT

public:
    InboxDetailPane(InboxView& window, InboxCoordinator& model, FolderChooser chooseFolder,
                    InboxRowServices services, QWidget* parent = nullptr);

    // Shows what the window's state and the coordinator's state select now.
    void render();

    InboxItemList& list() const noexcept { return *list_; }
    // How the AI connection screen checks the agent; the installed agent
    // unless set. Takes effect on the next visit of the screen.
    void setConnectionChecks(ConnectionCheckFactory checks) { connectionChecks_ = std::move(checks); }
    // The colour laid over the pane while a drag hovers over it.
    static QColor dropHighlight();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildHeader(QVBoxLayout* layout);
    void buildContent(QVBoxLayout* layout, FolderChooser chooseSubfolder);
    void buildStatusLine(QVBoxLayout* layout);
    QWidget* makeRow(const document_library::LibraryItem& item, InboxRowKind kind, QWidget* parent);
    void showWelcome();
    // The history screen starts empty each time its category is chosen.
    void showHistory();
    void dropHistory();
    void showConnection();
    void showProfiles();
    void showCopies();
    void renderStatus();
    void renderEnabled();
    // Notes what the category's list is selected from now; when that
    // differs from the previous note, the selection is computed afresh.
    void noteSelectionInputs();
    void setTargeted(bool targeted);

    InboxView& window_;
    InboxCoordinator& model_;
    FolderChooser chooseFolder_;
    InboxRowServices services_;
    ConnectionCheckFactory connectionChecks_;

    QWidget* header_ = nullptr;
    QLabel* title_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* hint_ = nullptr;
    QStackedWidget* content_ = nullptr;
    InboxItemList* list_ = nullptr;
    ContentUnavailableView* unavailable_ = nullptr;
    InboxWelcomeView* welcome_ = nullptr;
    bool welcomeHasRoots_ = false;
    ObservedRootsView* roots_ = nullptr;
    OperationHistoryView* history_ = nullptr;
    QWidget* archiveReview_ = nullptr;
    FilingProfilesView* profiles_ = nullptr;
    QWidget* connection_ = nullptr;
    QWidget* copies_ = nullptr;
    QWidget* statusLine_ = nullptr;
    QProgressBar* progress_ = nullptr;
    ClampedLabel* status_ = nullptr;

    // What the category's list was last selected from. A reload that
    // publishes the very same list (as it does when no row changed), over
    // the same folders, category and search, selects the same items, so
    // the list is neither selected nor shown again: with thousands of
    // items that was most of a scan pass's work in the window.
    struct SelectionInputs {
        std::shared_ptr<const document_library::LibraryItemList> items;
        std::vector<document_library::LibraryRoot> roots;
        QString category;
        QString search;
        bool operator==(const SelectionInputs&) const = default;
    };
    std::optional<SelectionInputs> selectionInputs_;
    bool categoryEmpty_ = true;
    // Whether visibleEmpty_ holds for selectionInputs_, and the list shows
    // those items when they are not empty.
    bool visibleKnown_ = false;
    bool visibleEmpty_ = true;
    // The category the list last showed: another one opens at its top.
    QString listCategory_;
};

}  // namespace vaderuzuze::ui
