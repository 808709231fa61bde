#pragma once
// The list of the operation history: a model over the records (one row
// each, or only a progress row while the first load runs) and the painter
// of a row: the kind with its symbol and the state's label on the first
// line (orange for failed and blocked), the file name, and the date.
#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <optional>
#include <string_view>
#include <vector>

#include "coordinator/filing/operation_history.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze::ui {

// How a record's kind is shown in the row and the detail.
struct OperationKindPresentation {
    QString title;
    std::string_view symbol;
};
OperationKindPresentation presentation(OperationHistoryRecord::Kind kind);
// Whether a record's state label shows in orange in the list.
bool warnsInList(const OperationHistoryRecord& record);

class OperationHistoryListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        StateLabelRole,
        WarnsRole,
        DateRole,
        ProgressRole,
    };

    using QAbstractListModel::QAbstractListModel;

    // The rows anew: the records, or only the progress row when
    // `showsProgress` and there are no records.
    void setContent(std::vector<OperationHistoryRecord> records, bool showsProgress);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    std::optional<support::UUID> idAt(int row) const;
    int rowOf(const support::UUID& id) const;

private:
    std::vector<OperationHistoryRecord> records_;
    bool showsProgress_ = false;
};

class OperationHistoryRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace vaderuzuze::ui
