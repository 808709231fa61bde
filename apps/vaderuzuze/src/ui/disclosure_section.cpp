/*
 * Stacks a checkable title button above a content widget handed in by the caller. The button's
 * toggled signal drives both the arrow and the content's visibility, so clicks and setExpanded()
 * take the same path.
 */
#include "ui/disclosure_section.hpp"

#include <QToolButton>
#include <QVBoxLayout>

namespace vaderuzuze::ui {

DisclosureSection::DisclosureSection(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    header_ = new QToolButton(this);
    header_->setObjectName(QStringLiteral("disclosureHeader"));
    header_->setText(title);
    header_->setCheckable(true);
    header_->setAutoRaise(true);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setFocusPolicy(Qt::StrongFocus);
    rows->addWidget(header_, 0, Qt::AlignLeft);
    // Reparenting makes the section delete the content with itself; the pointer must not be null.
    content_->setParent(this);
    rows->addWidget(content_);
    connect(header_, &QToolButton::toggled, this, [this](bool open) {
        header_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content_->setVisible(open);
    });
    // The collapsed look is set directly, as no toggled signal comes before the first change.
    header_->setArrowType(Qt::RightArrow);
    content_->setVisible(false);
}

bool DisclosureSection::expanded() const noexcept { return header_->isChecked(); }

void DisclosureSection::setExpanded(bool expanded) { header_->setChecked(expanded); }

}  // namespace vaderuzuze::ui
