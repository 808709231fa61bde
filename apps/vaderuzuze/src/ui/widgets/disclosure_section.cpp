#include "ui/widgets/disclosure_section.hpp"

#include <QToolButton>
#include <QVBoxLayout>

#include "ui/widgets/literal_text.hpp"

namespace vaderuzuze::ui {

DisclosureSection::DisclosureSection(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    header_ = new QToolButton(this);
    header_->setObjectName(QStringLiteral("disclosureHeader"));
    header_->setText(withoutShortcutMarks(title));
    header_->setAutoRaise(true);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A tool button takes focus only by Tab by default; a click must not
    // steal it from a text field, but the keyboard must reach it.
    header_->setFocusPolicy(Qt::StrongFocus);
    rows->addWidget(header_, 0, Qt::AlignLeft);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("disclosureContent"));
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(content_);
    connect(header_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
    header_->setArrowType(Qt::RightArrow);
    content_->setVisible(false);
}

void DisclosureSection::setExpanded(bool expanded) {
    expanded_ = expanded;
    header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    content_->setVisible(expanded);
}

}  // namespace vaderuzuze::ui
