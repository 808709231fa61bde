#pragma once
// A titled section whose content the user shows or hides with the title,
// collapsed at first. The title stays operable when the content is
// disabled; Space or a click on it toggles the content.
#include <QString>
#include <QWidget>

class QToolButton;

namespace vaderuzuze::ui {

class DisclosureSection final : public QWidget {
    Q_OBJECT

public:
    // Takes `content` as its own.
    DisclosureSection(const QString& title, QWidget* content, QWidget* parent = nullptr);

    bool expanded() const noexcept { return expanded_; }
    void setExpanded(bool expanded);
    // The title as shown: an "&" in it is a character, never a shortcut.
    const QString& title() const noexcept { return title_; }
    QToolButton* header() const noexcept { return header_; }
    QWidget* content() const noexcept { return content_; }

private:
    QString title_;
    bool expanded_ = false;
    QToolButton* header_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace vaderuzuze::ui
