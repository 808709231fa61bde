#pragma once
// The inbox window's left column: the eleven categories in three sections,
// four of them with the coordinator's live counts, and the button that
// opens the Gmail sheet. It keeps no state: the selected row is the
// window's category, the counts are the coordinator's.
#include <QString>
#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace vaderuzuze {
class InboxCoordinator;
}

namespace vaderuzuze::ui {

class InboxSidebar final : public QWidget {
    Q_OBJECT

public:
    explicit InboxSidebar(InboxCoordinator& model, QWidget* parent = nullptr);

    // Selects the category's row, or none for an identifier without one;
    // emits nothing.
    void select(const QString& category);

signals:
    void categoryChosen(const QString& category);
    void mailRequested();

private:
    void addHeader(const QString& text);
    QListWidgetItem* addRow(const char* symbol, const QString& category);
    void showCounts();

    InboxCoordinator& model_;
    QListWidget* list_ = nullptr;
    QPushButton* mail_ = nullptr;
};

}  // namespace vaderuzuze::ui
