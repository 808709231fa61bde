// Every German text the two history screens show is one of the designed
// texts, byte for byte: collected from the widgets over a library with an
// operation of every kind and in every state that has texts of its own.
// Data (paths, dates, ids, the coordinator's status line) is left out.
#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "history_screens_fixture.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/history/operation_history_detail.hpp"
#include "ui/history/operation_history_list.hpp"
#include "ui/history/operation_history_view.hpp"

namespace vaderuzuze {
namespace {

using document_filing::FilingOperationState;
using document_filing::FilingStepState;
using document_library::LibraryItem;

// The texts are compared in both directions at the end of the test: a text shown but not listed
// fails, and so does one listed but not shown, unless it is named there as unreached. Whole
// strings are compared, so "1. Arbeitskopie" on the screen and "1. Arbeitskopie · erledigt" on the
// sheet need an entry each. Whoever changes a text of either screen has to change it here too.
const QStringList kDesigned = {
    // The sheet
    QStringLiteral("Ablageverlauf"),
    QStringLiteral("Schlie\u00DFen"),
    QStringLiteral("Vorgang verwerfen"),
    QStringLiteral("Nur m\u00F6glich, wenn keine Dateiwirkung zur\u00FCckbleibt. Das wird vor dem Verwerfen gepr\u00FCft."),
    QStringLiteral("Zustand erneut abgleichen"),
    QStringLiteral("Ausgef\u00FChrte Schritte r\u00FCckg\u00E4ngig"),
    QStringLiteral("Datei \u00F6ffnen"),
    QStringLiteral("1. Arbeitskopie \u00B7 erledigt"),
    QStringLiteral("2. Original verschieben \u00B7 erledigt"),
    QStringLiteral("1. Arbeitskopie \u00B7 fehlgeschlagen"),
    // The screen
    QStringLiteral("Aktualisieren"),
    QStringLiteral("Vorg\u00E4nge werden geladen\u2026"),
    QStringLiteral("Noch kein Verlauf"),
    QStringLiteral("Abgeschlossene Ablage- und Umbenennungsvorg\u00E4nge erscheinen hier unabh\u00E4ngig von aktuellen "
                   "Dateien."),
    QStringLiteral("Ablage"),
    QStringLiteral("Umbenennung"),
    QStringLiteral("Fr\u00FChere Umbenennung"),
    QStringLiteral("Zustand abgleichen"),
    QStringLiteral("Pr\u00FCft zuerst, ob der Vorgang ohne Dateiwirkung beendet werden kann."),
    QStringLiteral("R\u00FCckg\u00E4ngig"),
    QStringLiteral("Quelle"),
    QStringLiteral("1. Arbeitskopie"),
    QStringLiteral("2. Original verschieben"),
    QStringLiteral("1. Umbenennung"),
    QStringLiteral("2. Umbenennung"),
    // The labels of states
    QStringLiteral("wartet"),
    QStringLiteral("l\u00E4uft"),
    QStringLiteral("teilweise"),
    QStringLiteral("erledigt"),
    QStringLiteral("R\u00FCckg\u00E4ngig l\u00E4uft"),
    QStringLiteral("r\u00FCckg\u00E4ngig"),
    QStringLiteral("fehlgeschlagen"),
    QStringLiteral("blockiert"),
    QStringLiteral("geplant"),
    QStringLiteral("vorbereitet"),
    // The failure sentences
    QStringLiteral("Verschieben zwischen diesen Datentr\u00E4gern wird nicht unterst\u00FCtzt. Bitte eine Kopie erstellen."),
    QStringLiteral("Das Ziel unterst\u00FCtzt diese sichere Ablage nicht. Bitte einen anderen Zielordner w\u00E4hlen."),
    QStringLiteral("Eine ben\u00F6tigte Datei oder ein Ordner ist nicht mehr erreichbar. Bitte Quelle und Ziel "
                   "pr\u00FCfen."),
    QStringLiteral("Technischer Fehler bei der Ablage. Bitte die Schritte im Verlauf pr\u00FCfen."),
};

// Data: shown as it is, not designed text.
const QSet<QString> kDataNames = {QStringLiteral("sourcePath"), QStringLiteral("stepDestination"),
                                  QStringLiteral("operationID"), QStringLiteral("reason"), QStringLiteral("status")};

// Gathers the texts of several widgets, one after another, into one set, so a text met on both
// screens counts once and the comparison waits until everything has been visited.
class HistoryTextsTest : public testing::HistoryScreensTest {
protected:
    // The texts shown, data left out; the dates line is checked apart.
    void collect(QWidget& root) {
        // The search goes through all descendants. Visibility is judged relative to the root,
        // which therefore need not be on the screen itself: the sheets of this test are read
        // without being shown.
        for (QLabel* label : root.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&root) || label->text().isEmpty() || kDataNames.contains(label->objectName()))
                continue;
            // The line mixes designed words with two dates, so as a whole it could not match an
            // entry of the list. Its fixed parts are checked here instead.
            if (label->objectName() == QStringLiteral("dates")) {
                const QString text = label->text();
                EXPECT_TRUE(text.startsWith(QStringLiteral("Erstellt: "))) << text.toStdString();
                EXPECT_TRUE(text.contains(QStringLiteral(" \u00B7 Aktualisiert: "))) << text.toStdString();
                continue;
            }
            shown.insert(label->text());
        }
        for (QPushButton* button : root.findChildren<QPushButton*>()) {
            if (!button->isVisibleTo(&root)) continue;
            shown.insert(button->text());
            // A tool tip counts as a text shown even if nobody points at the button, and also when
            // the button is disabled.
            if (!button->toolTip().isEmpty()) shown.insert(button->toolTip());
        }
    }
    // The rows are painted from a model and are no child widgets, so collect() cannot find their
    // texts; they are read by role instead.
    void collectRows(ui::OperationHistoryView& view) {
        auto* list = view.findChild<QAbstractItemView*>(QStringLiteral("records"));
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            // The progress row stands for no record: its display text is designed, and it is not
            // asked for a title or a state.
            if (index.data(ui::OperationHistoryListModel::ProgressRole).toBool()) {
                shown.insert(index.data().toString());
                continue;
            }
            // The display text of a record's row is left out, as it is the name of the file.
            shown.insert(index.data(ui::OperationHistoryListModel::TitleRole).toString());
            shown.insert(index.data(ui::OperationHistoryListModel::StateLabelRole).toString());
        }
    }
    QSet<QString> shown;
};

TEST_F(HistoryTextsTest, EveryTextOfBothScreensIsTheDesignedOne) {
    // The empty screen, then one loading for the first time.
    {
        // The block ends the view before the library is filled: the texts of an empty history can
        // be met only now.
        ui::OperationHistoryView view(coordinator, desktopServices);
        view.show();
        settle();
        collect(view);
    }
    // Filled after the empty screen was read. The failed and the completed filing are kept, as the
    // sheet further down is opened for an item and not for an operation's id.
    legacyRename("alt.pdf", 10);
    const LibraryItem failed = fileFailed("f.pdf");
    const LibraryItem completed = fileCompleted("a.pdf");
    journalled(FilingOperationState::blocked, FilingStepState::blocked, std::string("cross volume"), "b.pdf");
    journalled(FilingOperationState::failed, FilingStepState::failed, std::string("Operation not supported"), "n.pdf");
    renameAll({"r1.pdf", "r2.pdf"});
    {
        // The latch holds the first load, so the progress row stays long enough to be read. The
        // hook captures the shared pointer by value and so keeps the latch alive for whoever still
        // waits on it.
        auto latch = std::make_shared<testing::Latch>();
        access.setHistorySnapshotHook([latch] { latch->wait(); });
        ui::OperationHistoryView view(coordinator, desktopServices);
        view.show();
        ASSERT_TRUE(testing::runEventsUntil([&] { return latch->reached(); }, std::chrono::seconds(5)));
        collectRows(view);
        latch->open();
        ASSERT_TRUE(testing::runEventsUntil([&] { return !view.loading(); }, std::chrono::seconds(5)));
        access.setHistorySnapshotHook({});

        // The same view again: the first pass met the progress row, this one meets the records
        // that took its place.
        collectRows(view);
        auto* list = view.findChild<QAbstractItemView*>(QStringLiteral("records"));
        // The detail shows one record at a time, so its texts have to be gathered once for each
        // row. It is looked up again after each choice, not kept from the turn before.
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            list->setCurrentIndex(list->model()->index(row, 0));
            collect(*view.findChild<ui::OperationHistoryDetail*>());
        }
        collect(view);
    }
    // The two items bring out different headings of steps: the completed one has a copy and a move
    // that are done, the failed one a copy that failed.
    for (const LibraryItem& item : {failed, completed}) {
        ui::FilingHistoryView sheet(coordinator, item, desktopServices);
        QCoro::waitFor(sheet.load());
        collect(sheet);
    }

    for (const QString& text : shown)
        EXPECT_TRUE(kDesigned.contains(text)) << "not a designed text: \"" << text.toStdString() << "\"";
    // The way back finds entries that have gone stale: if a button lost its text "Aktualisieren",
    // the entry would be reported as never shown.
    for (const QString& text : kDesigned)
        if (!shown.contains(text)) {
            // Texts no state of this library reaches.
            static const QSet<QString> unreached = {
                QStringLiteral("l\u00E4uft"),         QStringLiteral("teilweise"),
                QStringLiteral("R\u00FCckg\u00E4ngig l\u00E4uft"), QStringLiteral("geplant"),
                QStringLiteral("vorbereitet"),        QStringLiteral("wartet"),
                QStringLiteral("r\u00FCckg\u00E4ngig")};
            // The exceptions only excuse a text. One of them that does turn up, say "wartet",
            // passes as well, as it is in the list of designed texts.
            EXPECT_TRUE(unreached.contains(text)) << "never shown: \"" << text.toStdString() << "\"";
        }
}

}  // namespace
}  // namespace vaderuzuze
