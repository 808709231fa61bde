#pragma once
// The sheet "Ablageverlauf" of one item's filing operation: the journalled
// steps read straight from the library (not from the coordinator's lists),
// and the three actions on the operation: discard a failed or blocked one
// that left nothing, reconcile it with the disk, undo its steps. Every
// action is a coordinator operation started in a later turn; the sheet
// reads the operation again when it ends. While the coordinator is busy
// the whole sheet is inert, "Schließen" and Escape included. The buttons
// keep their place in every state: the status line's two lines are kept
// free when it is hidden, and the sheet does not shrink while it is open.
// It is never taller than the screen: the steps scroll above the status
// line and the buttons, which stay in sight.
#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/filing_operation_actions.hpp"
#include "document_library/filing_operation.hpp"
#include "document_library/library_item.hpp"
#include "ui/widgets/desktop_services.hpp"
#include "ui/widgets/status_since_opening.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class ClampedLabel;

class FilingHistoryView final : public QDialog {
    Q_OBJECT

public:
    FilingHistoryView(InboxCoordinator& model, document_library::LibraryItem item,
                      std::shared_ptr<DesktopServices> desktop = systemDesktopServices(),
                      QWidget* parent = nullptr);
    // The item the sheet was opened for, as it was then.
    const document_library::LibraryItem& item() const noexcept { return item_; }

    // Reads the item's operation and its steps on the inbox worker and
    // shows them; a failed read changes nothing. Starts by itself when the
    // sheet is first shown and after every action. Loads may overlap and
    // each read runs on a thread of its own, so they may end in any order:
    // the latest-started load that ended stands, never an older one that
    // read the library before the action that a newer one was started for.
    QCoro::Task<> load();

    // ---- What the last successful load found
    // Whether the library holds a filing operation for the item's id;
    // true until a load says otherwise, so that an early press acts as
    // for a filing.
    bool isFiling() const noexcept { return isFiling_; }
    // Offered only while the operation failed or is blocked and no step
    // put a file in place.
    bool canDiscard() const noexcept { return canDiscard_; }
    const std::vector<document_library::FilingOperationStep>& steps() const noexcept { return steps_; }

    // ---- For tests
    // How many loads went to the library.
    int readsStarted() const noexcept { return readsStarted_; }
    // Whether a load went to the library and has not come back yet.
    bool reading() const noexcept { return readsRunning_ > 0; }
    // Runs on the worker after each read of the library, before what it
    // read goes back to the sheet.
    void setReadHook(std::function<void()> hook) { readHook_ = std::move(hook); }

    // As wide as the sheet is and as high as its content needs, were the
    // screen high enough.
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Reading {
        std::optional<document_library::FilingOperation> operation;
        std::vector<document_library::FilingOperationStep> steps;
        std::optional<std::string> refusal;
    };
    static QCoro::Task<> loading(QPointer<FilingHistoryView> self);
    void apply(const Reading& reading, int read);
    void startLoad();
    void renderSteps();
    // Enables what can apply to the operation as last read.
    void renderActions();
    void renderReason();
    void renderBusy();
    void fitHeight();
    int neededHeight() const;
    void discard();
    void reconcile();
    void undo();
    // The operation's targets as last read, as the status line's kindred
    // paths.
    std::vector<std::string> targetPaths() const;

    InboxCoordinator& model_;
    document_library::LibraryItem item_;
    std::shared_ptr<DesktopServices> desktop_;
    // Shows the status line only as an answer given since the sheet opened.
    StatusSinceOpening answers_;

    bool isFiling_ = true;
    bool canDiscard_ = false;
    // None before the first read.
    std::optional<FilingOperationActions> actions_;
    std::vector<document_library::FilingOperationStep> steps_;
    // The operation's stored failure, and the line of a refused undo or
    // discard that holds the operation as stored, as last read.
    std::optional<std::string> operationFailure_;
    std::optional<std::string> refusal_;
    // What the reason line shows.
    QString reasonShown_;
    bool loadedOnShow_ = false;
    int readsStarted_ = 0;
    int readsRunning_ = 0;
    // The number of the newest read shown; 0 before any.
    int readShown_ = 0;
    std::function<void()> readHook_;

    QWidget* content_ = nullptr;
    QScrollArea* body_ = nullptr;
    QWidget* footer_ = nullptr;
    ClampedLabel* reason_ = nullptr;
    QWidget* stepList_ = nullptr;
    QVBoxLayout* stepRows_ = nullptr;
    ClampedLabel* status_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* discard_ = nullptr;
    QPushButton* reconcile_ = nullptr;
    QPushButton* undo_ = nullptr;
};

}  // namespace vaderuzuze::ui
