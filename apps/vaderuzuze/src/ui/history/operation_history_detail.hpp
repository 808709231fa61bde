#pragma once
// The detail of one history record: its kind and state, the three actions
// (reconcile, discard for a failed or blocked filing, undo), the facts
// (source, dates, id, the failure as a fixed German sentence), the steps,
// and the coordinator's status line while an operation runs; the facts and
// the steps scroll between the actions above and the status line below,
// which stay in sight. It holds a
// copy of the record and nothing else; the screen builds a new detail when
// the record changes.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coordinator/filing/operation_history.hpp"
#include "ui/widgets/desktop_services.hpp"
#include "ui/actions/root_operations.hpp"
#include "ui/widgets/status_since_opening.hpp"

class QLabel;
class QPushButton;
class QScrollArea;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class ClampedLabel;

class OperationHistoryDetail final : public QWidget {
    Q_OBJECT

public:
    // `refresh` is the screen's reload, run after every action.
    OperationHistoryDetail(InboxCoordinator& model, OperationHistoryRecord record,
                           std::shared_ptr<DesktopServices> desktop, std::function<void()> refresh,
                           QWidget* parent = nullptr);

    const OperationHistoryRecord& record() const noexcept { return record_; }
    // The least width that shows every part without scrolling sideways.
    int leastWidth() const;
    // Follows the coordinator's busy flag and status line.
    void render();

private:
    // Starts the operation in a later turn and refreshes when it ends.
    void run(CoordinatorOperation operation);
    // The operation's targets, as the status line's kindred paths.
    std::vector<std::string> targetPaths() const;

    InboxCoordinator& model_;
    OperationHistoryRecord record_;
    std::shared_ptr<DesktopServices> desktop_;
    std::function<void()> refresh_;
    // Shows the status line only as an answer given since the detail was
    // made, never one a scan running meanwhile finds there from before.
    StatusSinceOpening answers_;

    QPushButton* reconcile_ = nullptr;
    QPushButton* discard_ = nullptr;
    QPushButton* undo_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* statusLine_ = nullptr;
    ClampedLabel* status_ = nullptr;
};

}  // namespace vaderuzuze::ui
