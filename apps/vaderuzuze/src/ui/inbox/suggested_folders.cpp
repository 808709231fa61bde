/*
 * Joins a fixed relative path to the user's home folder, afresh on each call.
 */
#include "ui/inbox/suggested_folders.hpp"

#include <QDir>
#include <QFile>

namespace vaderuzuze::ui {
namespace {

support::FileURL belowHome(const char* path) {
    // encodeName yields the bytes the system's file calls expect, also for umlauts.
    const support::FileURL home =
        support::FileURL::fromPath(QFile::encodeName(QDir::homePath()).toStdString(), true);
    return home.appendingPathComponent(path, true);
}

}  // namespace

support::FileURL downloadsSuggestion() { return belowHome("Downloads"); }

support::FileURL nasSyncSuggestion() { return belowHome("My Drive/Backup/GDrive/NAS-sync"); }

}  // namespace vaderuzuze::ui
