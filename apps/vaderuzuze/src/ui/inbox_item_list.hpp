#pragma once
// The inbox window's list of items: one row per item, in the order given,
// without selection, sorting or sections. A row lives as long as its item
// id is listed (and keeps its kind): a reload hands each row its new value
// instead of building the list again, so a row's own work, such as a
// target check under way, survives reloads that do not concern it.
#include <QScrollArea>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "document_library/library_item.hpp"
#include "support/uuid.hpp"

class QVBoxLayout;
namespace vaderuzuze::ui {

enum class InboxRowKind { comparison, item };

// A ready or review item without an operation waits for the user's filing
// decision and is shown as a comparison; every other item gets the item row.
InboxRowKind rowKind(const document_library::LibraryItem& item);

// Makes the row widget of an item, and hands an existing row a new value.
struct InboxRowFactory {
    std::function<QWidget*(const document_library::LibraryItem&, InboxRowKind, QWidget* parent)> make;
    std::function<void(QWidget* row, InboxRowKind, const document_library::LibraryItem&)> update;
};

// One entry of the list: the row inside its insets, with or without the
// separator line below it.
class InboxListCell final : public QWidget {
    Q_OBJECT

public:
    InboxListCell(support::UUID id, InboxRowKind kind, QWidget* parent);

    const support::UUID& id() const noexcept { return id_; }
    InboxRowKind kind() const noexcept { return kind_; }
    QWidget* row() const noexcept { return row_; }
    void setRow(QWidget* row);
    bool hasSeparator() const noexcept { return kind_ == InboxRowKind::item; }
    QMargins insets() const;
    // The last value handed to the row, to tell a changed item from the same.
    std::string shown;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    support::UUID id_;
    InboxRowKind kind_;
    QWidget* row_ = nullptr;
};

class InboxItemList final : public QScrollArea {
    Q_OBJECT

public:
    InboxItemList(InboxRowFactory factory, QWidget* parent = nullptr);

    // Shows exactly these items, in this order. Rows of ids that stay are
    // kept; rows whose item did not change are not touched.
    void show(const std::vector<document_library::LibraryItem>& items);
    // Comparisons stay usable during a scan pass; item rows wait for every
    // operation; a pending decision blocks its comparison.
    void setEnabledRows(bool busy, bool scanning, const std::set<support::UUID>& pendingDecisions);
    // Keyboard focus reaches the rows after this widget, in list order.
    void setFocusPredecessor(QWidget* predecessor) { predecessor_ = predecessor; }

    // The cells in list order.
    const std::vector<InboxListCell*>& cells() const noexcept { return cells_; }
    QWidget* rowFor(const support::UUID& id) const;
    // How many rows were made since the list was created.
    int rowsMade() const noexcept { return rowsMade_; }

private:
    void chainFocus();

    InboxRowFactory factory_;
    QWidget* content_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    std::vector<InboxListCell*> cells_;
    QWidget* predecessor_ = nullptr;
    int rowsMade_ = 0;
};

}  // namespace vaderuzuze::ui
