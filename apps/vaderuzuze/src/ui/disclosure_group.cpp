/*
 * Puts a title button above a content widget and lets the button's checked state be the record of
 * whether the group is open. Clicks, Space and setExpanded() all change that state; the toggled
 * handler then turns the arrow, shows or hides the content and emits expandedChanged, in that
 * order.
 */
#include "ui/disclosure_group.hpp"

#include <QToolButton>
#include <QVBoxLayout>

namespace vaderuzuze::ui {

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("disclosure"));
    toggle_->setCheckable(true);
    toggle_->setChecked(false);
    toggle_->setAutoRaise(true);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setArrowType(Qt::RightArrow);
    // A tool button takes focus only by Tab by default; a click must not
    // steal it from a text field, but the keyboard must reach it.
    toggle_->setFocusPolicy(Qt::StrongFocus);
    setTitle(title);
    layout->addWidget(toggle_, 0, Qt::AlignLeft);

    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("disclosureContent"));
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    // Hidden by hand, because the handler below is not connected yet and an unchecked button emits
    // nothing at the start.
    content_->setVisible(false);
    layout->addWidget(content_);

    connect(toggle_, &QToolButton::toggled, this, [this](bool expanded) {
        toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        content_->setVisible(expanded);
        emit expandedChanged(expanded);
    });
}

bool DisclosureGroup::isExpanded() const { return toggle_->isChecked(); }

// Setting the state the group already has emits no expandedChanged, since toggled fires only on a
// change.
void DisclosureGroup::setExpanded(bool expanded) { toggle_->setChecked(expanded); }

void DisclosureGroup::setTitle(const QString& title) {
    toggle_->setText(title);
    toggle_->setAccessibleName(title);
}

}  // namespace vaderuzuze::ui
