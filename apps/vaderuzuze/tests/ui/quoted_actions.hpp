#pragma once
// What a sentence sends the user to, and where the user finds it: the
// application's own action names a text quotes, whether it names the page
// that holds one, and the texts of the buttons a screen shows.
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

// Whether every quote of `action` in `text` names the page that holds it
// right after it, or after the actions offered beside it: "„Rückgängig“
// im Ablageverlauf", "„Rückgängig“ oder „Vorgang verwerfen“ im
// Ablageverlauf". False where `text` does not quote it.
inline bool namedWithThePage(const QString& text, const QString& action, const QString& page) {
    const QString quote = QChar(0x201E) + action + QChar(0x201C);
    const QString beside = QStringLiteral(" oder ") + QChar(0x201E);
    bool found = false;
    for (qsizetype at = text.indexOf(quote); at >= 0; at = text.indexOf(quote, at + 1)) {
        found = true;
        qsizetype after = at + quote.size();
        while (text.mid(after).startsWith(beside)) {
            const qsizetype closing = text.indexOf(QChar(0x201C), after + beside.size());
            if (closing < 0) return false;
            after = closing + 1;
        }
        if (!text.mid(after).startsWith(QStringLiteral(" im ") + page)) return false;
    }
    return found;
}

inline QSet<QString> buttonTexts(QWidget& root) {
    QSet<QString> texts;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&root)) texts.insert(button->text());
    return texts;
}

}  // namespace vaderuzuze::testing
