/*
 * Shows a quit alert as a modal warning box and returns when it is closed; which button was
 * pressed is not passed on.
 */
#include "ui/shell/quit_alert.hpp"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "ui/widgets/literal_text.hpp"

namespace vaderuzuze::ui {

void presentInMessageBox(const QuitAlert& alert) {
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Vaderuzuze"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(alert.message));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    // The informative text gets a label of its own, which guesses its format.
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    QPushButton* last = nullptr;
    for (const std::string& text : alert.buttons) {
        // Button texts go through withoutShortcutMarks, as QPushButton would read an ampersand as
        // a mnemonic.
        last = box.addButton(withoutShortcutMarks(QString::fromStdString(text)), QMessageBox::AcceptRole);
    }
    // With several buttons the last one answers Enter and Escape; with an empty list QMessageBox
    // supplies its own OK button.
    if (last) {
        box.setDefaultButton(last);
        box.setEscapeButton(last);
    }
    box.exec();
}

}  // namespace vaderuzuze::ui
