#pragma once
// The inbox window's list of items: one entry per item, in the order given,
// without selection, sorting or sections. An entry lives as long as its
// item id is listed (and keeps its kind of row): a reload hands each row
// its new value instead of building the list again, so a row's own work,
// such as a target check under way, survives reloads that do not concern
// it. Rows are made when their entry first comes near the view (or near
// the focus); until then an entry only holds its item and a height.
#include <QScrollArea>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "document_library/library_item.hpp"
#include "support/uuid.hpp"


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
    InboxListCell(document_library::LibraryItem item, InboxRowKind kind, QWidget* parent);

    const support::UUID& id() const noexcept { return item_.id; }
    InboxRowKind kind() const noexcept { return kind_; }
    // None until the entry first came near the view.
    QWidget* row() const noexcept { return row_; }
    const document_library::LibraryItem& item() const noexcept { return item_; }
    bool hasSeparator() const noexcept { return kind_ == InboxRowKind::item; }
    QMargins insets() const;

    // Hands the row the item unless it shows that value already; true when
    // the row was given it.
    bool setItem(document_library::LibraryItem item, const InboxRowFactory& factory);
    void makeRow(const InboxRowFactory& factory);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    document_library::LibraryItem item_;
    std::string shown_;
    InboxRowKind kind_;
    QWidget* row_ = nullptr;
};

class InboxItemList final : public QScrollArea {
    Q_OBJECT

public:
    explicit InboxItemList(InboxRowFactory factory, QWidget* parent = nullptr);

    // Shows exactly these items, in this order. Entries of ids that stay
    // are kept; rows whose item did not change are not touched.
    void show(std::vector<document_library::LibraryItem> items);
    // Comparisons stay usable during a scan pass; item rows wait for every
    // operation; a pending decision blocks its comparison. Comparisons are
    // turned off for other work by a posted call (before the next paint),
    // so that the moment at either end of a pass never reaches them.
    void setEnabledRows(bool busy, bool scanning, const std::set<support::UUID>& pendingDecisions);
    // Keyboard focus reaches the rows after this widget, in list order.
    void setFocusPredecessor(QWidget* predecessor) { predecessor_ = predecessor; }

    // The entries whose rows exist, in list order.
    std::vector<InboxListCell*> cells() const;
    std::size_t entryCount() const noexcept { return entries_.size(); }
    // The row of the item; made now if it was not yet.
    QWidget* rowFor(const support::UUID& id);
    // How many rows were made since the list was created.
    int rowsMade() const noexcept { return rowsMade_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The view narrows when the scroll bar comes: the entries follow.
    bool viewportEvent(QEvent* event) override;

private:
    struct Entry {
        document_library::LibraryItem item;
        InboxRowKind kind;
        InboxListCell* cell = nullptr;
        int height = 0;  // of the row at the current width; 0: to be measured
    };

    void make(Entry& entry);
    void applyEnabled(Entry& entry) const;
    // Places the entries one below the other; an entry without its row
    // keeps a typical row's height.
    void placeEntries();
    void schedulePlacing();
    // Makes the rows of the entries in and near the view, and of the ones
    // after the focused row, so that Tab always has a next row.
    void makeRowsNearView();
    void chainFocus();

    InboxRowFactory factory_;
    QWidget* content_ = nullptr;
    std::vector<Entry> entries_;
    QWidget* predecessor_ = nullptr;
    int rowsMade_ = 0;
    int placedWidth_ = -1;
    bool scheduled_ = false;
    bool busy_ = false;
    bool scanning_ = false;
    // A call that applies the enabled state to every row is posted.
    bool enabledPosted_ = false;
    std::set<support::UUID> pendingDecisions_;
};

}  // namespace vaderuzuze::ui
