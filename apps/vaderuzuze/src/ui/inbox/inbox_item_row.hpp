#pragma once
// One inbox entry that is not waiting for a filing decision: a waiting,
// ignored or completed item, or a ready one that already carries an
// operation. It shows the state's symbol, the proposed name, the file's
// path and the reason, and offers the actions of the state. Like the other
// rows it shows the item it is given and starts every operation in a later
// turn; the window keeps one row per item id and hands it each reloaded
// value.
#include <QWidget>

#include <functional>
#include <memory>

#include "document_library/library_item.hpp"
#include "ui/widgets/desktop_services.hpp"
#include "ui/filing/filing_comparison_row.hpp"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

class QVBoxLayout;
namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class ClampedLabel;

struct InboxItemRowServices {
    // None: the system's, made when first needed.
    std::shared_ptr<DesktopServices> desktop;
};

class InboxItemRow final : public QWidget {
    Q_OBJECT

public:
    using LibraryItem = document_library::LibraryItem;

    // `inspect` is kept for the window's document inspector; no control of
    // the row calls it.
    InboxItemRow(InboxCoordinator& model, LibraryItem item, std::function<void()> review,
                 std::function<void()> history, std::function<void()> inspect,
                 InboxItemRowServices services = {}, QWidget* parent = nullptr);

    const LibraryItem& item() const noexcept { return item_; }
    void setItem(LibraryItem item);

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildHeader(QVBoxLayout* layout);
    void buildActions(QVBoxLayout* layout);
    void render();
    void renderSymbol();
    bool hasAnalysisConsent() const;

    void openPDF();
    void retry();
    void undo();
    void recognizeText();
    void ignore();

    InboxCoordinator& model_;
    LibraryItem item_;
    std::function<void()> review_;
    std::function<void()> history_;
    std::function<void()> inspect_;
    InboxItemRowServices services_;

    QLabel* symbol_ = nullptr;
    ClampedLabel* name_ = nullptr;
    QPushButton* prepare_ = nullptr;
    ClampedLabel* path_ = nullptr;
    ClampedLabel* reason_ = nullptr;
    QPushButton* openPDF_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* historyButton_ = nullptr;
    QPushButton* undo_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QAction* recognize_ = nullptr;
    QAction* analysis_ = nullptr;
    QAction* ignore_ = nullptr;
    QLabel* protected_ = nullptr;
};

}  // namespace vaderuzuze::ui
