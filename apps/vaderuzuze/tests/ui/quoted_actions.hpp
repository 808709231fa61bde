#pragma once
// What a sentence sends the user to, and where the user finds it: the
// application's own action names a text quotes, and the texts of the
// buttons a screen shows.
#include <QAbstractButton>
#include <QChar>
#include <QSet>
#include <QString>
#include <QWidget>

#include <string_view>
#include <vector>

#include "coordinator/own_names.hpp"

namespace vaderuzuze::testing {

// The application's own names a text quotes („…“ around exactly one).
inline std::vector<QString> quotedActions(const QString& text) {
    std::vector<QString> names;
    for (qsizetype at = text.indexOf(QChar(0x201E)); at >= 0; at = text.indexOf(QChar(0x201E), at + 1)) {
        const qsizetype closing = text.indexOf(QChar(0x201C), at + 1);
        if (closing < 0) break;
        const QString inner = text.mid(at + 1, closing - at - 1);
        for (std::string_view name : own_names::kAll)
            if (inner == QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))) names.push_back(inner);
        at = closing;
    }
    return names;
}

inline QSet<QString> buttonTexts(QWidget& root) {
    QSet<QString> texts;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&root)) texts.insert(button->text());
    return texts;
}

}  // namespace vaderuzuze::testing
