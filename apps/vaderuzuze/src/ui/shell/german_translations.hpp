#pragma once
// Qt's own words (dialog titles, buttons, column headings) in German, as
// the rest of the application speaks: the application and the screens'
// tests install them at start, whatever language the desktop is set to.
class QCoreApplication;

namespace vaderuzuze::ui {

// Installs Qt's German translation (qtbase_de from Debian's
// qt6-translations-l10n) for the application's lifetime. False when it is
// not installed; Qt then keeps its English words.
bool installGermanTranslations(QCoreApplication& application);

}  // namespace vaderuzuze::ui
