#pragma once
// Finding the screen's parts the way a user reads them: rows by folder,
// controls by their role in the row.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include "support/uuid.hpp"
#include "ui/inbox/observed_root_row.hpp"

namespace vaderuzuze::testing {

inline QList<ui::ObservedRootRow*> rowsOf(QWidget& screen) {
    return screen.findChildren<ui::ObservedRootRow*>();
}

inline ui::ObservedRootRow* rowOf(QWidget& screen, const support::UUID& id) {
    for (ui::ObservedRootRow* row : rowsOf(screen))
        if (row->id() == id) return row;
    return nullptr;
}

template <typename Widget>
Widget* part(QWidget* row, const char* name) {
    return row ? row->findChild<Widget*>(QString::fromLatin1(name)) : nullptr;
}

inline QStringList optionsOf(QComboBox* picker) {
    QStringList texts;
    for (int index = 0; index < picker->count(); ++index) texts << picker->itemText(index);
    return texts;
}

// What the user does in the picker's list: select the option and let go.
inline void choose(QComboBox* picker, const QString& option) {
    const int index = picker->findText(option);
    picker->setCurrentIndex(index);
    emit picker->activated(index);
}

inline QStringList labelTexts(QWidget* row) {
    QStringList texts;
    for (QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

}  // namespace vaderuzuze::testing
