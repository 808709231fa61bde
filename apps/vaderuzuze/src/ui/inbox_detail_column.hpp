#pragma once
// The right-hand column of the inbox window for now: the category's title,
// its screen where one is built (the welcome screen of an empty inbox, the
// watched folders), and the coordinator's status line. The item lists come
// with the detail pane that replaces this column.
#include <QWidget>

#include "ui/folder_chooser.hpp"

class QLabel;
class QStackedWidget;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class InboxView;
class InboxWelcomeView;
class ObservedRootsView;
class OperationHistoryView;

class InboxDetailColumn final : public QWidget {
    Q_OBJECT

public:
    InboxDetailColumn(InboxView& window, InboxCoordinator& model, FolderChooser chooseSubfolder,
                      QWidget* parent = nullptr);

    // Shows what the window's state and the coordinator's state select now.
    void render();

private:
    void showWelcome();
    // The history screen starts empty each time its category is chosen.
    void showHistory();
    void dropHistory();

    InboxView& window_;
    InboxCoordinator& model_;
    QLabel* title_ = nullptr;
    QStackedWidget* screens_ = nullptr;
    QWidget* empty_ = nullptr;
    ObservedRootsView* roots_ = nullptr;
    InboxWelcomeView* welcome_ = nullptr;
    bool welcomeHasRoots_ = false;
    OperationHistoryView* history_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace vaderuzuze::ui
