#pragma once
// A titled section whose content the user shows or hides with the title,
// collapsed at first. The title is a button that Tab reaches like any other
// control and that stays operable when the content is disabled; Space or a
// click on it toggles the content.
#include <QString>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace vaderuzuze::ui {

class DisclosureSection final : public QWidget {
    Q_OBJECT

public:
    explicit DisclosureSection(const QString& title, QWidget* parent = nullptr);

    bool expanded() const noexcept { return expanded_; }
    void setExpanded(bool expanded);
    // The title as shown: an "&" in it is a character, never a shortcut.
    const QString& title() const noexcept { return title_; }
    QToolButton* header() const noexcept { return header_; }
    // Where the section's rows go; hidden while the section is collapsed.
    QWidget* content() const noexcept { return content_; }
    QVBoxLayout* contentLayout() const noexcept { return contentLayout_; }

private:
    QString title_;
    bool expanded_ = false;
    QToolButton* header_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
};

}  // namespace vaderuzuze::ui
