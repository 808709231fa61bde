#pragma once
// What the inbox shows when there is nothing to review: on first run a
// welcome with a first try and three ways to set up an inbox folder; once
// an inbox folder exists, a note that all is done and a way to add PDFs or
// manage the folders. Both end with the next steps. The screen holds no
// state and does no work: every button calls one of the given actions.
#include <QWidget>

#include <functional>
#include <optional>

#include "support/file_url.hpp"

class QGridLayout;
class QPushButton;

namespace vaderuzuze::ui {

class InboxWelcomeView final : public QWidget {
    Q_OBJECT

public:
    InboxWelcomeView(bool hasRoots, std::function<void()> addPDFs,
                     std::function<void(std::optional<support::FileURL>)> addInbox,
                     std::function<void()> manageRoots, QWidget* parent = nullptr);

private:
    QWidget* introduction();
    QWidget* firstPDFCard();
    QWidget* folderChoices();
    QWidget* watchingCard();
    QWidget* nextSteps();
    QPushButton* folderButton(const QString& title, const QString& detail, const char* symbol,
                              std::optional<support::FileURL> suggestion);
    QWidget* step(const QString& number, const QString& title, const QString& detail);
    QPushButton* choosePDFsButton(QWidget* parent);

    bool hasRoots_;
    std::function<void()> addPDFs_;
    std::function<void(std::optional<support::FileURL>)> addInbox_;
    std::function<void()> manageRoots_;
};

// Tiles in as many columns of at least `minimumColumnWidth` as the width
// holds, all columns equally wide, filled row by row.
class AdaptiveGrid final : public QWidget {
    Q_OBJECT

public:
    AdaptiveGrid(int minimumColumnWidth, int spacing, QWidget* parent = nullptr);
    void addTile(QWidget* tile);
    int columns() const noexcept { return columns_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int columnsFor(int width) const;
    void arrange(int width);

    int minimumColumnWidth_;
    int spacing_;
    int columns_ = 0;
    QList<QWidget*> tiles_;
};

}  // namespace vaderuzuze::ui
