#pragma once
// The content of the main window: the category sidebar on the left, the
// chosen category's title, screen and the coordinator's status line on the
// right. So far it offers the watched folders ("roots") only.
#include <QString>
#include <QWidget>

#include <optional>

#include "document_library/library_root.hpp"
#include "support/file_url.hpp"
#include "ui/folder_chooser.hpp"

class QLabel;
class QListWidget;
class QStackedWidget;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class ObservedRootsView;

class InboxView final : public QWidget {
    Q_OBJECT

public:
    InboxView(InboxCoordinator& model, FolderChooser chooseFolder = fileDialogFolderChooser(),
              QWidget* parent = nullptr);

    const QString& category() const noexcept { return category_; }
    void setCategory(const QString& category);

    // Lets the user pick a folder to watch. A folder watched already is
    // saved as stored; otherwise a new one with the given role starts
    // active, with every other switch off. Either way the window turns to
    // the watched folders. A cancelled panel changes nothing.
    void chooseRoot(document_library::LibraryRootRole role, std::optional<support::FileURL> suggestion);

private:
    void showBusy();

    InboxCoordinator& model_;
    FolderChooser chooseFolder_;
    QString category_;

    QListWidget* sidebar_ = nullptr;
    QLabel* title_ = nullptr;
    QStackedWidget* screens_ = nullptr;
    ObservedRootsView* roots_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace vaderuzuze::ui
