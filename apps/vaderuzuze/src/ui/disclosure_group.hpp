#pragma once
// A titled group whose content opens and closes under its title. The title
// is a button: a click or Space opens or closes the group, and Tab reaches
// it like any other control. The group starts closed.
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace vaderuzuze::ui {

class DisclosureGroup final : public QWidget {
    Q_OBJECT

public:
    explicit DisclosureGroup(const QString& title, QWidget* parent = nullptr);

    // Where the group's rows go; hidden while the group is closed.
    QWidget* content() const noexcept { return content_; }
    QVBoxLayout* contentLayout() const noexcept { return contentLayout_; }
    QToolButton* toggle() const noexcept { return toggle_; }

    bool isExpanded() const;
    void setExpanded(bool expanded);
    void setTitle(const QString& title);

signals:
    void expandedChanged(bool expanded);

private:
    QToolButton* toggle_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
};

}  // namespace vaderuzuze::ui
