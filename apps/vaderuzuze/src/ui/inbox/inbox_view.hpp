#pragma once
// The content of the main window: the category sidebar and the chosen
// category's column side by side, the toolbar above, and the four sheets
// the window presents from its state. The view holds only that state (which
// category, what search, which sheet); items, folders, counts and the busy
// flag are the coordinator's, read afresh whenever they change.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "document_library/library_item.hpp"
#include "document_library/library_root.hpp"
#include "support/file_url.hpp"
#include "ui/widgets/folder_chooser.hpp"
#include "ui/inbox/inbox_detail_pane.hpp"
#include "ui/widgets/pdf_chooser.hpp"

class QDialog;
class QSplitter;

namespace vaderuzuze {
class GmailSignIn;
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class InboxSidebar;
class InboxToolbar;
class WorkspaceModel;

class InboxView final : public QWidget {
    Q_OBJECT

public:
    using LibraryItem = document_library::LibraryItem;

    InboxView(InboxCoordinator& model, FolderChooser chooseFolder = fileDialogFolderChooser(),
              PDFChooser choosePDFs = fileDialogPDFChooser(), InboxRowServices rowServices = {},
              QWidget* parent = nullptr);
    ~InboxView() override;

    // ---- The window's state
    const QString& category() const noexcept { return category_; }
    // A change empties the search; choosing "completed" marks every
    // completed item as seen. Setting the category it has changes nothing.
    void setCategory(const QString& category);
    const QString& search() const noexcept { return search_; }
    void setSearch(const QString& search);
    // Each sheet is shown while its binding is set and resets the binding
    // when it closes. A sheet keeps the item it was opened with.
    const std::optional<LibraryItem>& editing() const noexcept { return editing_; }
    void setEditing(std::optional<LibraryItem> item);
    const std::optional<LibraryItem>& history() const noexcept { return history_; }
    void setHistory(std::optional<LibraryItem> item);
    const std::shared_ptr<WorkspaceModel>& inspector() const noexcept { return inspector_; }
    void setInspector(std::shared_ptr<WorkspaceModel> inspector);
    // Where the Gmail sheet signs in; the application's shared service
    // unless another is set here.
    void setGmailSignIn(std::shared_ptr<GmailSignIn> signIn) { gmailSignIn_ = std::move(signIn); }
    bool showInspector() const noexcept { return showInspector_; }
    void setShowInspector(bool show);
    bool showMail() const noexcept { return showMail_; }
    void setShowMail(bool show);
    bool targeted() const noexcept { return targeted_; }
    void setTargeted(bool targeted);

    // ---- What the state selects
    std::vector<LibraryItem> categoryItems() const;
    // Whether categoryItems() is empty, without copying a single item.
    bool categoryIsEmpty() const;
    std::vector<LibraryItem> visible() const;
    QString title() const;
    // Whether any watched folder, enabled or not, is an inbox folder.
    bool hasInboxRoots() const;

    // ---- The choosers
    // Lets the user pick PDFs and takes them in, in the panel's order.
    void choosePDFs();
    // Lets the user pick a folder to watch. A folder watched already is
    // saved as stored; otherwise a new one with the given role starts
    // active, with every other switch off. Either way the window turns to
    // the watched folders. A cancelled panel changes nothing.
    void chooseRoot(document_library::LibraryRootRole role, std::optional<support::FileURL> suggestion);
    // A scan of every folder, archives included, whatever their interval.
    void checkNow();

signals:
    void categoryChanged();
    void searchChanged();

private:
    friend class InboxDetailPane;
    friend class InboxViewTesting;

    // Opens the document inspector on the item's file, with a new model
    // each time; nothing for an item without a fingerprint. The item row
    // is handed it, but no control of the window calls it.
    void openInspector(const LibraryItem& item);

    void presentBoundSheet(QPointer<QDialog>& slot, QDialog* sheet, void (InboxView::*reset)());
    static void dismiss(QPointer<QDialog>& slot);
    void editingClosed();
    void historyClosed();
    void inspectorClosed();
    void mailClosed();

    InboxCoordinator& model_;
    FolderChooser chooseFolder_;
    PDFChooser choosePDFs_;
    // Shared with the rows; none: each sheet makes the system's when needed.
    std::shared_ptr<DesktopServices> desktop_;
    // The gate the sheets' profile panels register with; none: the
    // application's.
    VaderuzuzeUpdates* updates_ = nullptr;
    std::shared_ptr<GmailSignIn> gmailSignIn_;

    QString category_;
    QString search_;
    std::optional<LibraryItem> editing_;
    std::optional<LibraryItem> history_;
    std::shared_ptr<WorkspaceModel> inspector_;
    bool showInspector_ = false;
    bool showMail_ = false;
    bool targeted_ = false;

    InboxToolbar* toolbar_ = nullptr;
    QSplitter* columns_ = nullptr;
    InboxSidebar* sidebar_ = nullptr;
    InboxDetailPane* detail_ = nullptr;
    QPointer<QDialog> editingSheet_;
    QPointer<QDialog> historySheet_;
    QPointer<QDialog> inspectorSheet_;
    QPointer<QDialog> mailSheet_;
};

}  // namespace vaderuzuze::ui
