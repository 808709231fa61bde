// Paths that stand beside each other (the targets of one filing) shortened
// to any room: each shown form stays its own text and keeps the letters
// that tell it from the others, its file name's end among them; and a label
// that names them all, or one of them beside the others, shows them so.
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fits_the_width.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/quoted_parts.hpp"
#include "ui/widgets/shortened_path.hpp"

namespace vaderuzuze {
namespace {

QString folderOf(int letters) { return QString::fromStdString(testing::kFolderWithoutBlanks).left(letters); }
QString longName() { return QString::fromStdString(testing::kNameWithoutBlanks); }

// Three deep targets of one filing, two copies and the move, below folders
// of 50 to 110 letters; `telling` are the letters each shown form must keep.
struct Targets {
    const char* what;
    QStringList paths;
    QStringList telling;
};

std::vector<Targets> targetSets() {
    const QString archive = QStringLiteral("/home/anna/Archiv/") + folderOf(110) + QStringLiteral("/") + folderOf(50) +
                            QStringLiteral("/");
    const QString file = QStringLiteral("/") + longName();
    return {
        {"last folders part at their beginning",
         {archive + QStringLiteral("Nebenkosten_") + folderOf(80) + file,
          archive + QStringLiteral("Steuerunterlagen_") + folderOf(80) + file,
          archive + QStringLiteral("Zweitschrift_") + folderOf(80) + file},
         {QStringLiteral("Neb"), QStringLiteral("Ste"), QStringLiteral("Zwe")}},
        {"last folders part at their end",
         {archive + folderOf(90) + QStringLiteral("_Strom") + file, archive + folderOf(90) + QStringLiteral("_Wasser") + file,
          archive + folderOf(90) + QStringLiteral("_Gas") + file},
         {QStringLiteral("Str"), QStringLiteral("Was"), QStringLiteral("Gas")}},
        {"a year folder higher up",
         {archive + QStringLiteral("2023/") + folderOf(70) + file, archive + QStringLiteral("2024/") + folderOf(70) + file,
          archive + QStringLiteral("2025/") + folderOf(70) + file},
         {QStringLiteral("2023"), QStringLiteral("2024"), QStringLiteral("2025")}},
        {"last folders part in their middle",
         {archive + folderOf(40) + QStringLiteral("_Nord_") + folderOf(40) + file,
          archive + folderOf(40) + QStringLiteral("_Sued_") + folderOf(40) + file,
          archive + folderOf(40) + QStringLiteral("_West_") + folderOf(40) + file},
         {QStringLiteral("Nor"), QStringLiteral("Sue"), QStringLiteral("Wes")}},
    };
}

TEST(ShortenedPath, EachTargetKeepsWhatTellsItApartAtAnyRoom) {
    const QString nameEnd = longName().right(4);
    std::string faults;
    for (const Targets& set : targetSets())
        for (const int letters : {24, 32, 45, 60, 90, 140, 220}) {
            QSet<QString> shown;
            for (qsizetype index = 0; index < set.paths.size(); ++index) {
                const QString path = set.paths[index];
                const QString form = ui::shortenedPath(path, letters, set.paths);
                const std::string at = std::string(" [") + set.what + ", " + std::to_string(letters) + " letters: \"" +
                                       form.toStdString() + "\"]";
                shown.insert(form);
                if (!form.contains(set.telling[index])) faults += " what tells it apart lost" + at;
                if (!form.endsWith(nameEnd)) faults += " the file's end lost" + at;
                if (!form.startsWith(QLatin1Char('/'))) faults += " no longer a path" + at;
                // Near the room given: a few letters of marks at most past it.
                if (ui::letterCount(form) > letters + 6) faults += " longer than its room" + at;
            }
            if (shown.size() != set.paths.size())
                faults += std::string(" two targets read the same [") + set.what + ", " + std::to_string(letters) + "]";
        }
    EXPECT_TRUE(faults.empty()) << faults;
}

// Given room enough, a path stays whole; given less, the folders the
// targets share go first and the last folder and the file stay.
TEST(ShortenedPath, TheSharedFoldersGoFirst) {
    const Targets set = targetSets().front();
    EXPECT_EQ(ui::shortenedPath(set.paths[0], 10000, set.paths), set.paths[0]);
    const QString form = ui::shortenedPath(set.paths[0], 260, set.paths);
    EXPECT_TRUE(form.startsWith(QStringLiteral("/\u2026/"))) << form.toStdString();
    EXPECT_TRUE(form.endsWith(QStringLiteral("/Nebenkosten_") + folderOf(80) + QStringLiteral("/") + longName()))
        << form.toStdString();
    // Alone, a path keeps its last folder all the same.
    EXPECT_TRUE(ui::shortenedPath(set.paths[2], 60, {}).contains(QStringLiteral("Zwe")));
}

// The offending text of a filed reason: "Abgelegt: " and the three targets.
QString filedReason(const QStringList& paths) {
    return QStringLiteral("Abgelegt: ") + paths.join(QStringLiteral(" \u00B7 "));
}

// The targets as the label shows them, in its text's order.
QStringList shownTargets(const QString& shown) {
    return shown.mid(shown.indexOf(QLatin1Char('/'))).split(QStringLiteral(" \u00B7 "));
}

TEST(ClampedLabel, AFiledReasonShowsEachTargetAsItsOwnText) {
    for (const Targets& set : targetSets())
        for (const bool selectable : {true, false}) {
            SCOPED_TRACE(::testing::Message() << set.what << (selectable ? ", selectable" : ", plain"));
            QWidget window;
            ui::ClampedLabel* label = ui::pathLabel(&window, selectable);
            label->setFullText(filedReason(set.paths));
            window.resize(1000, 600);
            window.show();
            std::string faults;
            int shortened = 0;
            for (int width = 260; width <= 900; width += 8) {
                label->setGeometry(0, 0, width, 590);
                const QString shown = label->text();
                const std::string at = " " + std::to_string(width) + ": \"" + shown.toStdString() + "\"";
                shortened += label->isElided() ? 1 : 0;
                const QStringList targets = shownTargets(shown);
                if (targets.size() != 3) {
                    faults += " not three targets at" + at;
                    continue;
                }
                if (QSet<QString>(targets.begin(), targets.end()).size() != 3) faults += " two read the same at" + at;
                for (qsizetype index = 0; index < 3; ++index)
                    if (!targets[index].contains(set.telling[index])) faults += " what tells it apart lost at" + at;
                if (testing::runsPast(*label) > 0) faults += " a line runs past at" + at;
            }
            EXPECT_GT(shortened, 0);
            EXPECT_TRUE(faults.empty()) << faults;
        }
}

// A refusal names where the moved PDF lies; its label stands beside the
// operation's targets and keeps the folder that tells the move from the
// copies, wherever the sentence must shorten it.
TEST(ClampedLabel, ARefusalNamesTheMovedPDFSoThatItIsNotTakenForACopy) {
    const Targets set = targetSets().front();
    const QString refusal =
        QStringLiteral("R\u00FCckg\u00E4ngig nicht m\u00F6glich: Der Eingangsordner \u201E/home/anna/Eingang\u201C ist "
                       "nicht erreichbar oder nicht mehr der Ordner, aus dem abgelegt wurde. Die abgelegten Dateien "
                       "bleiben unangetastet. Bitte den Datentr\u00E4ger verbinden oder die PDF selbst dorthin "
                       "zur\u00FCcklegen (die abgelegte PDF liegt unter \u201E") +
        set.paths[2] + QStringLiteral("\u201C) und erneut \u201ER\u00FCckg\u00E4ngig\u201C w\u00E4hlen.");
    QWidget window;
    ui::ClampedLabel* label = ui::pathLabel(&window, true);
    label->setFullText(refusal);
    window.resize(1000, 600);
    window.show();
    ui::setKindredPaths(window, set.paths);
    std::string faults;
    for (int width = 500; width <= 900; width += 10) {
        label->setGeometry(0, 0, width, 590);
        const QString shown = label->text();
        const std::string at = " " + std::to_string(width) + ": \"" + shown.toStdString() + "\"";
        if (!shown.contains(QStringLiteral("Zwe"))) faults += " the moved PDF's folder lost at" + at;
        if (!shown.endsWith(QStringLiteral(" w\u00E4hlen."))) faults += " the way out lost at" + at;
    }
    EXPECT_TRUE(faults.empty()) << faults;
}

}  // namespace
}  // namespace vaderuzuze
