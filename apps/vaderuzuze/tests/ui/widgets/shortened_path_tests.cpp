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

// Targets whose folders (or file names) differ only in a number, where one
// number holds another ("4711" in "14711", "1471" in both): the letters
// where two part can be letters the third has too, and two shortened forms
// then read the same; the letters that tell them apart may be more than a
// part shortened to its least would keep.
std::vector<QStringList> numberedTargetSets() {
    const std::vector<QStringList> numbers = {
        {QStringLiteral("4711"), QStringLiteral("14711"), QStringLiteral("1471")},
        {QStringLiteral("12"), QStringLiteral("112"), QStringLiteral("121")},
        {QStringLiteral("2024"), QStringLiteral("12024"), QStringLiteral("202")},
        {QStringLiteral("3"), QStringLiteral("33"), QStringLiteral("333")},
        {QStringLiteral("0815"), QStringLiteral("08150"), QStringLiteral("815")},
        {QStringLiteral("99"), QStringLiteral("199"), QStringLiteral("991")},
        {QStringLiteral("2023-1"), QStringLiteral("2023-11"), QStringLiteral("2023-111")},
        {QStringLiteral("47"), QStringLiteral("4747"), QStringLiteral("474")},
        {QStringLiteral("2222"), QStringLiteral("22222"), QStringLiteral("22122")},
    };
    const QStringList names = {
        QStringLiteral("Kunde_%1_Lieferant"),
        QStringLiteral("Kunde %1"),
        QStringLiteral("%1_Belege_Stadtwerke_Musterstadt"),
        QStringLiteral("Stadtwerke_Musterstadt_Belege_%1"),
        QStringLiteral("Vertrag-%1-Stadtwerke-Musterstadt-Soll-Ist"),
    };
    // The differing name as the last folder, as a folder higher up, and as
    // the file's own name.
    const QStringList places = {
        QStringLiteral("/home/anna/Archiv/Dokumente/%1/Rechnung_Stadtwerke_2024-03.pdf"),
        QStringLiteral("/home/anna/Archiv/%1/Belege/Rechnung_Stadtwerke_2024-03.pdf"),
        QStringLiteral("/home/anna/Archiv/Dokumente/Belege/%1.pdf"),
    };
    std::vector<QStringList> sets;
    for (const QStringList& three : numbers)
        for (const QString& name : names)
            for (const QString& place : places) {
                QStringList paths;
                for (const QString& number : three) paths << place.arg(name.arg(number));
                sets.push_back(paths);
            }
    return sets;
}

// The sets and rooms at which two of the shown forms are the same text.
std::string sameForms(const QStringList& forms, const QString& at) {
    std::string faults;
    for (qsizetype one = 0; one < forms.size(); ++one)
        for (qsizetype other = one + 1; other < forms.size(); ++other)
            if (ui::withoutJoiners(forms[one]) == ui::withoutJoiners(forms[other]))
                faults += " \"" + forms[one].toStdString() + "\" twice " + at.toStdString() + ";";
    return faults;
}

TEST(ShortenedPath, TargetsWhoseNumbersHoldEachOtherReadApartAtAnyRoom) {
    std::string faults;
    int same = 0;
    int combinations = 0;
    for (const QStringList& paths : numberedTargetSets())
        for (int letters = 8; letters <= 140; ++letters) {
            ++combinations;
            QStringList forms;
            for (const QString& path : paths) forms << ui::shortenedPath(path, letters, paths);
            const std::string found = sameForms(forms, QStringLiteral("at %1 letters").arg(letters));
            if (found.empty()) continue;
            if (++same <= 12) faults += found;
        }
    EXPECT_EQ(same, 0) << "of " << combinations << ":" << faults;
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

// The same targets in labels of one, two and eight lines at many widths:
// each target alone in its label beside the others (as the history sheet
// and the status line name them), and the three in a filed item's reason.
TEST(ClampedLabel, TargetsWhoseNumbersHoldEachOtherReadApartInEveryLabel) {
    std::string faults;
    int same = 0;
    int states = 0;
    int threeShown = 0;
    for (const int lines : {1, 2, 8}) {
        QWidget window;
        std::vector<ui::ClampedLabel*> alone;
        for (int index = 0; index < 3; ++index) alone.push_back(ui::pathLabel(&window, false, lines));
        ui::ClampedLabel* reason = ui::pathLabel(&window, true, lines);
        window.resize(1000, 600);
        window.show();
        for (const QStringList& paths : numberedTargetSets()) {
            for (std::size_t index = 0; index < alone.size(); ++index)
                alone[index]->setFullText(paths[static_cast<qsizetype>(index)]);
            ui::setKindredPaths(window, paths);
            reason->setFullText(filedReason(paths));
            for (int width = 140; width <= 700; width += 20) {
                const QString at = QStringLiteral("at %1 px, %2 lines").arg(width).arg(lines);
                // A label too narrow for even the shortest form of a path
                // shows what fits and "…": a target cut at its end, which
                // names no file, is not one of the forms compared.
                const auto named = [](const QString& form) { return form.endsWith(QStringLiteral(".pdf")); };
                QStringList forms;
                for (ui::ClampedLabel* label : alone) {
                    label->setGeometry(0, 0, width, 500);
                    if (named(label->text())) forms << label->text();
                }
                reason->setGeometry(0, 0, width, 500);
                QStringList targets = shownTargets(reason->text());
                if (!named(targets.last())) targets.removeLast();
                for (const QStringList& shown : {forms, targets}) {
                    ++states;
                    threeShown += shown.size() == 3 ? 1 : 0;
                    const std::string found = sameForms(shown, at);
                    if (found.empty()) continue;
                    if (++same <= 12) faults += found;
                }
            }
        }
    }
    EXPECT_EQ(same, 0) << "of " << states << ":" << faults;
    // Mostly all three named: a reason in one line has room for three
    // paths only in the wider labels.
    EXPECT_GT(threeShown, states * 3 / 4) << "of " << states;
}

}  // namespace
}  // namespace vaderuzuze
