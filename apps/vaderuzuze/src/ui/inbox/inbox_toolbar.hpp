#pragma once
// The inbox window's toolbar: choose PDFs to take in, add a folder to watch
// (four starting places), check every folder now. All three are disabled
// while the coordinator works; each only calls what the window gave it.
#include <QWidget>

#include <functional>
#include <optional>

#include "document_library/library_root.hpp"
#include "support/file_url.hpp"

class QToolButton;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

struct InboxToolbarActions {
    std::function<void()> addPDFs;
    std::function<void(document_library::LibraryRootRole, std::optional<support::FileURL>)> addFolder;
    std::function<void()> checkNow;
};

class InboxToolbar final : public QWidget {
    Q_OBJECT

public:
    InboxToolbar(InboxCoordinator& model, InboxToolbarActions actions, QWidget* parent = nullptr);

private:
    QToolButton* addButton(const char* name, const char* symbol, const QString& title);
    void showBusy();

    InboxCoordinator& model_;
    InboxToolbarActions actions_;
};

}  // namespace vaderuzuze::ui
