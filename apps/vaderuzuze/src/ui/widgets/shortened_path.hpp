#pragma once
// A path shortened so that what tells it from the paths it stands beside
// stays: where one sentence names the three targets of a filing, or a
// refusal names where the moved PDF lies below the copies' targets, each
// shown form keeps the folder where it parts from the others and its file
// name, and the folders they share go first.
#include <QString>
#include <QStringList>

namespace vaderuzuze::ui {

// The path in about `letters` letters: its file name, its last folder and
// each folder where it parts from one of `kindred` (the other paths of the
// same text or operation; the path itself among them is passed over) stay;
// the other folders are left out from the top, a "…" for each run of them,
// until it fits; then the longest part kept is shortened in its middle,
// keeping the letters where it differs from its kindred.
QString shortenedPath(const QString& path, int letters, const QStringList& kindred);

// The letters that tell a folder or file name from the ones it must be
// told from: where they begin in it and how many there are (none: `at` is
// -1).
struct Telling {
    qsizetype at = -1;
    int letters = 0;
};

// Where `shown` (`path` as a label shows it, shortened or not) shows the
// letters that tell the folder or file name holding the place `at` from
// the one as far from the end in each of `kindred`, as `path` has them;
// none where that part is the same in all, or where those letters are not
// shown.
Telling tellingPlace(const QString& path, const QString& shown, qsizetype at, const QStringList& kindred);

}  // namespace vaderuzuze::ui
