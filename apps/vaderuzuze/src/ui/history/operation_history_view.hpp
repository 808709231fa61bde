#pragma once
// The screen "Vorgangsverlauf": every journalled filing and rename
// operation, newest first, in a list beside the detail of the chosen one,
// from which it can be reconciled, discarded or undone. It works on history
// records only, never on the inbox's current files, so operations stay
// visible after their documents moved or vanished.
//
// The list is a model over the records (the history is unbounded); the
// detail is built anew whenever the records or the selection change and
// keeps no state of its own. A reload keeps the selection while its record
// is still there. Every action is a coordinator operation started in a
// later turn; when it ends the screen reloads, unless a load runs already.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "coordinator/filing/operation_history.hpp"
#include "support/uuid.hpp"
#include "ui/widgets/desktop_services.hpp"

class QListView;
class QPushButton;
class QStackedWidget;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class OperationHistoryDetail;
class OperationHistoryListModel;

class OperationHistoryView final : public QWidget {
    Q_OBJECT

public:
    explicit OperationHistoryView(InboxCoordinator& model,
                                  std::shared_ptr<DesktopServices> desktop = systemDesktopServices(),
                                  QWidget* parent = nullptr);
    ~OperationHistoryView() override;

    // Loads the history from the coordinator's snapshot and settles the
    // selection. Has no guard of its own; refresh() has.
    QCoro::Task<> load();
    // Starts a load unless one runs.
    void refresh();

    const std::vector<OperationHistoryRecord>& records() const noexcept { return records_; }
    const std::optional<support::UUID>& selection() const noexcept { return selection_; }
    bool loading() const noexcept { return loading_; }
    // The chosen record, else the first; none only without records.
    std::optional<OperationHistoryRecord> selectedRecord() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<> loading(QPointer<OperationHistoryView> self);
    void setLoading(bool loading);
    void replaceRecords(std::vector<OperationHistoryRecord> records);
    void select(std::optional<support::UUID> id);
    void listCurrentChanged();
    void renderDetail();
    void renderBusy();
    void startLoad();

    InboxCoordinator& model_;
    std::shared_ptr<DesktopServices> desktop_;

    std::vector<OperationHistoryRecord> records_;
    std::optional<support::UUID> selection_;
    bool loading_ = false;

    QPushButton* refresh_ = nullptr;
    QListView* list_ = nullptr;
    OperationHistoryListModel* listModel_ = nullptr;
    QStackedWidget* detailPane_ = nullptr;
    QWidget* empty_ = nullptr;
    OperationHistoryDetail* detail_ = nullptr;
    bool settling_ = false;
};

}  // namespace vaderuzuze::ui
