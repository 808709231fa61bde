/*
 * Loads Qt's qtbase catalogue for German from Qt's own translations folder and installs it on the
 * application, which owns the translator from its creation.
 */
#include "ui/shell/german_translations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vaderuzuze::ui {

bool installGermanTranslations(QCoreApplication& application) {
    auto* translator = new QTranslator(&application);
    const bool loaded = translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (!loaded || !QCoreApplication::installTranslator(translator)) {
        // Without this the unused translator would live on as the application's child.
        delete translator;
        return false;
    }
    return true;
}

}  // namespace vaderuzuze::ui
