/*
 * Builds plain-text labels and restyles widgets starting from the font or palette they already
 * have.
 */
#include "ui/text_styles.hpp"

#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QPalette>

#include <string>

namespace vaderuzuze::ui {

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString displayPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

void makeSmall(QWidget* widget) {
    QFont font = widget->font();
    // Scales the current size, so a second call shrinks it again: 10 pt becomes 8.5, then 7.225.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    widget->setFont(font);
}

void makeSecondary(QWidget* widget) {
    // A palette role, not a fixed colour, so the text follows later palette changes.
    widget->setForegroundRole(QPalette::PlaceholderText);
}

void makeHeading(QWidget* widget, double scale) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(QFont::DemiBold);
    widget->setFont(font);
}

}  // namespace vaderuzuze::ui
