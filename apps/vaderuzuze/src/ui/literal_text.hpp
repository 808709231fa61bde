#pragma once
// Buttons and tick boxes read "&" as the mark of a keyboard shortcut; a
// folder or file name shown on one must keep its ampersands.
#include <QString>

namespace vaderuzuze::ui {

inline QString withoutShortcutMarks(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace vaderuzuze::ui
