#pragma once
// Buttons, tick boxes and menu actions read "&" as the mark of a keyboard
// shortcut; a name shown on one must keep its ampersands.
#include <QString>

namespace vaderuzuze::ui {

inline QString withoutShortcutMarks(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace vaderuzuze::ui
