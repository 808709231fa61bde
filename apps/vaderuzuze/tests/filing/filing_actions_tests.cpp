// Reconcile, undo and discard of real filing operations, made by the
// coordinator's own filing on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/filing/operation_history.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "document_filing/document_filer.hpp"
#include "document_filing/filing_error.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "filing_fixture.hpp"
#include "support/file_identity.hpp"
#include "support/system_calls.hpp"
#include "support_testing/system_calls.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using support::UUID;
using support::testing::readFile;
using support::testing::sha256sumOf;
using support::testing::writeFile;
namespace fs = std::filesystem;

const std::string kName = "2024-03-05 - Hetzner.pdf";
const std::string kUnreachable =
    "Eine ben\u00F6tigte Datei oder ein Ordner ist nicht mehr erreichbar. Bitte Quelle und Ziel pr\u00FCfen.";
// The refused discard names only actions that apply to the operation.
const std::string kNotSafeUndoOnly =
    "Verwerfen nicht sicher m\u00F6glich. Bitte ausgef\u00FChrte Schritte r\u00FCckg\u00E4ngig machen.";
const std::string kNotSafeNothingApplies = "Verwerfen nicht sicher m\u00F6glich.";
const std::string kDiscarded =
    "Vorgang verworfen. Die PDF kann erneut gepr\u00FCft werden; Dateien unver\u00E4ndert.";

class FilingActionsTest : public testing::FilingTest {
protected:
    // A copy into A and the move into B, filed by the coordinator.
    UUID filed(const LibraryItem& item) {
        EXPECT_TRUE(file(item, kName, {folderA, folderB}, false)) << coordinator.status();
        return *stored(item.id)->operationID;
    }
    // A filing whose last folder goes away after the intent was saved.
    UUID stoppedAtTheLastFolder(const LibraryItem& item, const std::vector<std::string>& folders,
                                bool retainSource) {
        coordinator.setFilingStepHook([&](FilingStepPoint point) {
            if (point == FilingStepPoint::intentSaved) fs::remove(folders.back());
        });
        EXPECT_FALSE(file(item, kName, folders, retainSource));
        coordinator.setFilingStepHook({});
        return *stored(item.id)->operationID;
    }
    // A copy into A, kept: the operation fails before anything is staged.
    UUID failedBeforeCopying(const LibraryItem& item) { return stoppedAtTheLastFolder(item, {folderA}, true); }
    // A copy into A and the move into B: the copy is in place, the move
    // fails.
    UUID partlyFiled(const LibraryItem& item) { return stoppedAtTheLastFolder(item, {folderA, folderB}, false); }
    void run(QCoro::Task<> action) { QCoro::waitFor(action); }

    int reloads() const { return reloadCount; }
    int reloadCount = 0;
    QMetaObject::Connection counting =
        QObject::connect(&coordinator, &InboxCoordinator::itemsChanged, [this] { ++reloadCount; });
};

TEST_F(FilingActionsTest, UndoPutsTheDocumentBackAndTheItemInReview) {
    const LibraryItem item = storeItem("a.pdf");
    const std::string source = item.sourceURL.path();
    const std::string digest = sha256sumOf(source);
    const ino_t inode = support::lstatPath(source)->st_ino;
    const UUID operation = filed(item);

    run(coordinator.undoFiling(operation));
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_EQ(sha256sumOf(source), digest);
    EXPECT_EQ(support::lstatPath(source)->st_ino, inode);
    EXPECT_TRUE(fs::is_empty(folderA));
    EXPECT_TRUE(fs::is_empty(folderB));
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
    EXPECT_EQ(stored(item.id)->reason, "Ablage r\u00FCckg\u00E4ngig gemacht \u00B7 erneut pr\u00FCfen");
    EXPECT_FALSE(coordinator.busy());

    // Discarding it now finds it undone already.
    run(coordinator.discardFiling(operation));
    EXPECT_EQ(coordinator.status(), kDiscarded);
}

TEST_F(FilingActionsTest, AnUndoTheEngineBlocksAndADiscardOfACompletedFilingSaySo) {
    const LibraryItem item = storeItem("a.pdf");
    const std::string source = item.sourceURL.path();
    const UUID operation = filed(item);
    writeFile(folderA + "/" + kName, readFile(folderA + "/" + kName) + "% bearbeitet\n");

    run(coordinator.discardFiling(operation));
    EXPECT_EQ(coordinator.status(), kNotSafeUndoOnly);
    // The refused undo names the file that holds it, not the screen it
    // was started from, and that the moved PDF is back: the changed copy
    // is the only filed file left, named already.
    run(coordinator.undoFiling(operation));
    EXPECT_EQ(coordinator.status(), "R\u00FCckg\u00E4ngig nicht m\u00F6glich: Die abgelegte Datei \u201E" + folderA +
                                        "/" + kName + "\u201C wurde seit der Ablage ver\u00E4ndert. Sie bleibt "
                                        "unangetastet. Bitte sie an einen anderen Ort verschieben, wenn sie so "
                                        "bleiben soll, und erneut \u201ER\u00FCckg\u00E4ngig\u201C w\u00E4hlen. "
                                        "Die PDF liegt wieder im Eingangsordner: \u201E" + source + "\u201C.");
    EXPECT_TRUE(fs::exists(folderA + "/" + kName));
}

// The user copied the moved PDF back into the inbox and edited the copy in
// A: the undo removes the moved PDF, then stops at the edited copy, and its
// line says that the PDF is in the inbox and what it removed, and calls no
// other filed file untouched: the edited copy, named, is the only one left.
TEST_F(FilingActionsTest, ARefusedUndoSaysWhichFiledFileItRemovedFirst) {
    const LibraryItem item = storeItem("a.pdf");
    const std::string source = item.sourceURL.path();
    const UUID operation = filed(item);
    fs::copy_file(folderB + "/" + kName, source);
    writeFile(folderA + "/" + kName, readFile(folderA + "/" + kName) + "% bearbeitet\n");

    run(coordinator.undoFiling(operation));
    EXPECT_EQ(coordinator.status(), "R\u00FCckg\u00E4ngig nicht m\u00F6glich: Die abgelegte Datei \u201E" + folderA +
                                        "/" + kName + "\u201C wurde seit der Ablage ver\u00E4ndert. Sie bleibt "
                                        "unangetastet. Bitte sie an einen anderen Ort verschieben, wenn sie so "
                                        "bleiben soll, und erneut \u201ER\u00FCckg\u00E4ngig\u201C w\u00E4hlen. "
                                        "Die PDF liegt wieder im Eingangsordner: \u201E" + source + "\u201C. "
                                        "Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: \u201E" + folderB + "/" +
                                        kName + "\u201C.");
    EXPECT_FALSE(fs::exists(folderB + "/" + kName));
    EXPECT_TRUE(fs::exists(folderA + "/" + kName));
    EXPECT_TRUE(fs::exists(source));
}

// The PDF copied back, the moved one goes; then the folder of the copy
// fails its sync once the copy lies under its hidden name: the line ends
// the system's sentence before the next, names where the copy lies, and
// calls nothing else untouched, since no other filed file is left.
TEST_F(FilingActionsTest, ARefusalAfterAFailedSyncSaysWhereTheCopyLies) {
    const LibraryItem item = storeItem("a.pdf");
    const std::string source = item.sourceURL.path();
    const UUID operation = filed(item);
    const std::string a = folderA + "/" + kName, b = folderB + "/" + kName;
    const std::string digest = sha256sumOf(b);
    fs::copy_file(b, source);

    const support::testing::FailingSync failing(folderA);
    {
        const support::ScopedSystemCalls scope(failing);
        run(coordinator.undoFiling(operation));
    }
    std::string hidden;
    for (const auto& entry : fs::directory_iterator(folderA)) hidden = entry.path().string();
    ASSERT_TRUE(hidden.ends_with(".filing-undo")) << hidden;
    EXPECT_EQ(coordinator.status(),
              "R\u00FCckg\u00E4ngig nicht m\u00F6glich: Ein Dateisystemfehler verhindert den Vorgang: " +
                  support::posixError(EIO).description() + ". Die PDF liegt wieder im Eingangsordner: \u201E" +
                  source + "\u201C. Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: \u201E" +
                  b + "\u201C. Eine abgelegte Datei liegt jetzt verborgen unter \u201E" + hidden + "\u201C.");

    run(coordinator.undoFiling(operation));
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_TRUE(fs::is_empty(folderA));
    EXPECT_EQ(sha256sumOf(source), digest);
}

// What the user changed by hand before an undo, and the line the undo
// ends with: every refusal names a file that exists and what ends it, and
// "rückgängig gemacht" is said only with the document back in the inbox.
TEST_F(FilingActionsTest, AnUndoAfterTheUserChangedThingsSaysWhatItDidAndWhatEndsIt) {
    const std::string undone = "Ablage r\u00FCckg\u00E4ngig gemacht.";
    const std::string again = " und erneut \u201ER\u00FCckg\u00E4ngig\u201C w\u00E4hlen.";
    struct Row {
        const char* name;
        bool keep;  // the document kept in the inbox (copies into A and B)
        // Changes things by hand; answers the refusal's line, or none.
        std::function<std::optional<std::string>(const std::string& source, const std::string& a,
                                                  const std::string& b)>
            change;
        // Takes the refusal's cause away, where there is one.
        std::function<void(const std::string& source, const std::string& a, const std::string& b)> mend;
        std::string endLine;  // with "A" and "B" for the two filed paths
    };
    const std::vector<Row> rows = {
        {"next month's scan under the document's name", true,
         [&](const std::string& source, const std::string&, const std::string&) -> std::optional<std::string> {
             fs::remove(source);
             writeFile(source, "%PDF-1.4 der n\u00E4chste Scan");
             return "R\u00FCckg\u00E4ngig nicht m\u00F6glich: Am Platz der PDF im Eingangsordner liegt \u201E" + source +
                    "\u201C, nicht die abgelegte PDF. Es bleibt unangetastet, ebenso die abgelegten Dateien. Bitte "
                    "\u201E" + source + "\u201C an einen anderen Ort verschieben oder umbenennen" + again;
         },
         [&](const std::string& source, const std::string&, const std::string&) {
             fs::rename(source, inbox + "/../n\u00E4chster Scan.pdf");
         },
         undone},
        {"a filed copy removed", true,
         [](const std::string&, const std::string& a, const std::string&) -> std::optional<std::string> {
             fs::remove(a);
             return std::nullopt;
         },
         nullptr, undone + " Nicht mehr vorhanden und daher \u00FCbergangen: \u201EA\u201C."},
        // Same file system: the copy went with its folder, which undo
        // says instead of taking it for removed in silence.
        {"a copy's folder renamed and an empty one made at its name", true,
         [&](const std::string&, const std::string&, const std::string&) -> std::optional<std::string> {
             fs::rename(folderA, folderA + " alt");
             fs::create_directories(folderA);
             return std::nullopt;
         },
         [&](const std::string&, const std::string&, const std::string&) {}, undone + " Nicht mehr vorhanden und daher \u00FCbergangen: \u201EA\u201C."},
        {"the moved document removed", false,
         [](const std::string&, const std::string& a, const std::string& b) -> std::optional<std::string> {
             fs::remove(b);
             fs::remove(a);
             return std::nullopt;
         },
         nullptr,
         "Vorgang beendet, die PDF liegt aber nicht wieder im Eingangsordner. Nicht mehr gefunden: \u201EB\u201C, "
         "\u201EA\u201C."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LibraryItem item = storeItem(std::string(row.name) + ".pdf");
        const std::string source = item.sourceURL.path();
        const std::string digest = sha256sumOf(source);
        ASSERT_TRUE(file(item, kName, {folderA, folderB}, row.keep)) << coordinator.status();
        const UUID operation = *stored(item.id)->operationID;
        const std::string a = folderA + "/" + kName, b = folderB + "/" + kName;
        const std::optional<std::string> refusal = row.change(source, a, b);
        if (refusal) {
            run(coordinator.undoFiling(operation));
            EXPECT_EQ(coordinator.status(), *refusal);
            EXPECT_EQ(sha256sumOf(a), digest);
            EXPECT_EQ(sha256sumOf(b), digest);
            row.mend(source, a, b);
        }
        run(coordinator.undoFiling(operation));
        std::string line = row.endLine;
        for (const auto& [mark, path] : {std::pair<std::string, std::string>{"\u201EA\u201C", "\u201E" + a + "\u201C"},
                                          {"\u201EB\u201C", "\u201E" + b + "\u201C"}})
            if (const auto at = line.find(mark); at != std::string::npos) line.replace(at, mark.size(), path);
        EXPECT_EQ(coordinator.status(), line);
        EXPECT_FALSE(fs::exists(a));
        EXPECT_FALSE(fs::exists(b));
        if (row.endLine.starts_with(undone)) {
            EXPECT_EQ(sha256sumOf(source), digest);
        }
    }
}

// An undo held by a copy the user edited, with another copy removed:
// discard names the edited copy and how undo ends, not the removed one.
TEST_F(FilingActionsTest, ADiscardNamesTheEditedCopyThatHoldsUndo) {
    const LibraryItem item = storeItem("a.pdf");
    ASSERT_TRUE(file(item, kName, {folderA, folderB}, true)) << coordinator.status();
    const UUID operation = *stored(item.id)->operationID;
    const std::string a = folderA + "/" + kName, b = folderB + "/" + kName;
    fs::remove(a);
    writeFile(b, readFile(b) + "% bearbeitet\n");
    run(coordinator.undoFiling(operation));
    ASSERT_EQ(library.sql("SELECT state FROM filing_operations"), "blocked\n");

    run(coordinator.discardFiling(operation));
    EXPECT_EQ(coordinator.status(), "Verwerfen nicht m\u00F6glich: Die abgelegte Datei \u201E" + b +
                                        "\u201C wurde seit der Ablage ver\u00E4ndert. Sie bleibt unangetastet. Bitte "
                                        "sie an einen anderen Ort verschieben, wenn sie so bleiben soll, und erneut "
                                        "\u201ER\u00FCckg\u00E4ngig\u201C w\u00E4hlen.");
    // Moving it away ends the undo, as the line says.
    fs::rename(b, folderB + "/bearbeitet.pdf");
    run(coordinator.undoFiling(operation));
    EXPECT_EQ(library.sql("SELECT state FROM filing_operations"), "undone\n");
    EXPECT_TRUE(coordinator.status().starts_with("Ablage r\u00FCckg\u00E4ngig gemacht. Nicht mehr vorhanden"))
        << coordinator.status();
}

// Undo put the PDF back and removed the filed files, and only the
// library's record of it (the last step's, or the operation's) failed: the
// line says so, names the library and what records it, never that undo was
// not possible; where the reload right after records it, the undo is
// done. Undo (or reconcile) records it once the library takes writes
// again. A write refused before undo went through every step says nothing
// of the kind.
TEST_F(FilingActionsTest, AnUndoDoneOnDiskThatTheLibraryCouldNotRecordSaysSo) {
    const std::string undone = "Ablage r\u00FCckg\u00E4ngig gemacht.";
    const std::string unrecorded =
        "Auf dem Datentr\u00E4ger ist die Ablage r\u00FCckg\u00E4ngig gemacht: Die PDF liegt wieder im "
        "Eingangsordner, die abgelegten Dateien sind entfernt. Die Bibliothek konnte das nicht vermerken, ihre "
        "Datenbank lie\u00DF sich nicht schreiben. Bitte Speicherplatz und Datentr\u00E4ger der Bibliothek "
        "pr\u00FCfen und erneut \u201ER\u00FCckg\u00E4ngig\u201C w\u00E4hlen.";
    struct Row {
        const char* name;
        // The write refused, with "OP" for the operation's id.
        std::string refused;
        std::string line;
        std::string stored;  // the operation's state after the undo
        std::string left;     // what stands then: "I" the inbox's PDF, "A", "B" the filed files
        std::string endLine;  // of the undo once the library takes writes again
        bool copyARemoved = false;  // by the user, before the undo
        std::string alsoRefused{};  // a second write refused, as `refused`
    };
    const std::string databaseRefused = "Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben. Bitte "
                                        "Speicherplatz und Datentr\u00E4ger der Bibliothek pr\u00FCfen und erneut "
                                        "versuchen.";
    const std::string refusedCopyRecord = "Ablage r\u00FCckg\u00E4ngig gemacht. Nicht mehr vorhanden und daher "
                                          "\u00FCbergangen: \u201E" + folderA + "/" + kName + "\u201C.";
    const std::vector<Row> rows = {
        {"the record of the finished undo, refused for good",
         "filing_operations WHEN NEW.id = 'OP' AND NEW.state = 'undone'", unrecorded, "undoPending\n", "I", undone},
        // As a sync that fails once: refused until the action kept its line
        // beside the operation, right after the engine answered, so the
        // reload after it records the undo.
        {"the record of the finished undo, refused until the line is kept beside the operation",
         "filing_operations WHEN NEW.id = 'OP' AND NEW.state = 'undone' AND NOT EXISTS (SELECT 1 FROM "
         "document_library_metadata WHERE key = 'filing-operation-note:' || NEW.id)",
         undone, "undone\n", "I", ""},
        // The copy into A goes last: its file is gone, its record is not.
        {"the record of the last step undone",
         "filing_operation_steps WHEN NEW.operation_id = 'OP' AND NEW.ordinal = 0 AND NEW.state = 'undone'",
         unrecorded, "blocked\n", "I", refusedCopyRecord},
        // The move goes back first: the copy is still to go, and the PDF
        // is back in the inbox.
        {"the record of the first step undone",
         "filing_operation_steps WHEN NEW.operation_id = 'OP' AND NEW.ordinal = 1 AND NEW.state = 'undone'",
         "R\u00FCckg\u00E4ngig nicht m\u00F6glich: " + databaseRefused +
             " Die PDF liegt wieder im Eingangsordner: \u201E" + inbox + "/3.pdf\u201C. Die \u00FCbrigen abgelegten "
             "Dateien bleiben unangetastet.",
         "blocked\n", "IA", undone},
        // Refused before the moved PDF went back: the line says where it lies.
        {"the record of the undo's start", "filing_operations WHEN NEW.id = 'OP' AND NEW.state = 'undoPending'",
         "R\u00FCckg\u00E4ngig nicht m\u00F6glich: " + databaseRefused + " Die abgelegte PDF liegt unter \u201E" +
             folderB + "/" + kName + "\u201C.",
         "completed\n", "AB", undone},
        // The finished undo's record refused until the line is kept, where
        // the user had removed a filed copy: the line the reload's record
        // leads to still names what the undo found on disk.
        {"the record of the finished undo, refused until the line is kept beside the operation, a copy removed",
         "filing_operations WHEN NEW.id = 'OP' AND NEW.state = 'undone' AND NOT EXISTS (SELECT 1 FROM "
         "document_library_metadata WHERE key = 'filing-operation-note:' || NEW.id)",
         refusedCopyRecord, "undone\n", "I", "", true},
        // Every record of the undo after its start refused until the line
        // is kept, that of the refusal too: the engine's refusal knows of
        // nothing undone, the journal still holds the undo under way, and
        // the reload's recovery finishes it right after. The line is what
        // the library holds then, the PDF back in the inbox.
        {"every record after the undo's start, refused until the line is kept beside the operation",
         "filing_operation_steps WHEN NEW.operation_id = 'OP' AND NOT EXISTS (SELECT 1 FROM "
         "document_library_metadata WHERE key = 'filing-operation-note:' || NEW.operation_id)",
         undone, "undone\n", "I", "", false,
         "filing_operations WHEN NEW.id = 'OP' AND NEW.state <> 'undoPending' AND NOT EXISTS (SELECT 1 FROM "
         "document_library_metadata WHERE key = 'filing-operation-note:' || NEW.id)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LibraryItem item = storeItem(std::to_string(&row - rows.data()) + ".pdf");
        const std::string source = item.sourceURL.path();
        const std::string digest = sha256sumOf(source);
        const UUID operation = filed(item);
        const std::string a = folderA + "/" + kName, b = folderB + "/" + kName;
        const auto history = [this, &operation]() -> std::optional<OperationHistoryRecord> {
            for (OperationHistoryRecord& record : QCoro::waitFor(coordinator.operationHistorySnapshot()))
                if (record.id == operation) return record;
            return std::nullopt;
        };
        const auto recorded = [&] {
            return library.sql("SELECT state FROM filing_operations WHERE id = '" + operation.text() + "'");
        };
        if (row.copyARemoved) fs::remove(a);
        for (const auto& [trigger, write] : {std::pair<std::string, std::string>{"refuse_record", row.refused},
                                              {"refuse_also", row.alsoRefused}}) {
            if (write.empty()) continue;
            std::string refused = write;
            refused.replace(refused.find("OP"), 2, operation.text());
            library.sql("CREATE TRIGGER " + trigger + " BEFORE UPDATE ON " + refused +
                        " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
        }

        run(coordinator.undoFiling(operation));
        EXPECT_EQ(coordinator.status(), row.line);
        EXPECT_EQ(recorded(), row.stored);
        EXPECT_EQ(fs::exists(source), row.left.find('I') != std::string::npos);
        EXPECT_EQ(fs::exists(a), row.left.find('A') != std::string::npos);
        EXPECT_EQ(fs::exists(b), row.left.find('B') != std::string::npos);
        const bool back = row.left == "I";
        const bool settled = row.stored == "undone\n";
        if (back && !settled) {
            // The item waits while the record is missing, and the history
            // offers the undo the line names.
            EXPECT_EQ(stored(item.id)->state, LibraryItemState::waiting);
            EXPECT_TRUE(history()->undoFirst());
        }
        if (row.stored == "blocked\n") {
            EXPECT_EQ(stored(item.id)->reason, row.line);
            EXPECT_EQ(history()->refusal, row.line);
        }
        if (row.stored == "undoPending\n") {
            // Reconcile, which finishes an undo under way, says the same.
            run(coordinator.reconcileFiling(operation));
            EXPECT_EQ(coordinator.status(), row.line);
        }

        library.sql("DROP TRIGGER refuse_record");
        library.sql("DROP TRIGGER IF EXISTS refuse_also");
        if (!settled) {
            run(coordinator.undoFiling(operation));
            EXPECT_EQ(coordinator.status(), row.endLine);
        }
        EXPECT_EQ(recorded(), "undone\n");
        EXPECT_FALSE(fs::exists(a));
        EXPECT_FALSE(fs::exists(b));
        EXPECT_EQ(sha256sumOf(source), digest);
        EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
        EXPECT_EQ(stored(item.id)->reason, "Ablage r\u00FCckg\u00E4ngig gemacht \u00B7 erneut pr\u00FCfen");
        EXPECT_EQ(history()->refusal, std::nullopt);
    }
}

TEST_F(FilingActionsTest, ReconcileFinishesAnOperationAnInterruptionLeftRunning) {
    const std::string source = inbox + "/a.pdf";
    writeFile(source, testing::invoicePDF());
    // The engine stops after publishing the copy, as a crash would, and no
    // reload has looked at the library since.
    document_filing::DocumentFiler filer(
        std::make_shared<document_library::DocumentLibraryFilingJournal>(*library.store));
    filer.crashInjector = [](const document_filing::FilingCrashPoint& point) {
        if (point.kind == document_filing::FilingCrashPoint::Kind::afterPublished)
            throw document_filing::FilingInjectedCrash();
    };
    const document_filing::FilingPlan plan(UUID::random(), support::FileURL::fromPath(source),
                                           {support::FileURL::fromPath(folderA + "/" + kName)},
                                           support::FileURL::fromPath(folderB + "/" + kName));
    filer.execute(plan);
    ASSERT_EQ(library.sql("SELECT state FROM filing_operations"), "running\n");

    run(coordinator.reconcileFiling(plan.id()));
    EXPECT_EQ(coordinator.status(), "Die Ablage ist abgeschlossen.");
    EXPECT_EQ(library.sql("SELECT state FROM filing_operations"), "completed\n");
    EXPECT_TRUE(fs::exists(folderB + "/" + kName));
}

TEST_F(FilingActionsTest, DiscardClosesAFailedOperationThatLeftNothing) {
    const LibraryItem item = storeItem("a.pdf");
    const UUID operation = failedBeforeCopying(item);
    ASSERT_EQ(library.sql("SELECT state FROM filing_operations"), "failed\n");

    // A reload that fails after the engine's discard is named after what
    // the discard did, which the journal holds.
    const LibraryItem other = storeItem("b.pdf", testing::invoicePDF("B-2"));
    library.sql("UPDATE library_items SET payload = '{' WHERE id = '" + other.id.text() + "'");
    run(coordinator.discardFiling(operation));
    EXPECT_EQ(coordinator.status(), kDiscarded + " Die Bibliothek lie\u00DF sich danach nicht neu laden.");
    EXPECT_EQ(library.sql("SELECT state FROM filing_operations"), "undone\n");
    library.sql("DELETE FROM library_items WHERE id = '" + other.id.text() + "'");

    run(coordinator.discardFiling(operation));
    EXPECT_EQ(coordinator.status(), kDiscarded);
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
    EXPECT_TRUE(fs::exists(item.sourceURL.path()));
}

// A refused action names what holds the operation: a file the discard
// cannot prove to be the operation's own, by its path; a blocked operation
// that reconcile leaves as it is points to the two actions that can end it.
TEST_F(FilingActionsTest, ARefusedActionNamesWhatHoldsTheOperation) {
    const LibraryItem item = storeItem("a.pdf");
    const UUID operation = failedBeforeCopying(item);
    fs::create_directories(folderA);
    const auto steps = library.store->filingSteps(operation);
    ASSERT_EQ(steps.size(), 1u);
    const std::string foreign = folderA + "/." + kName + "." + steps[0].id.text() + ".filing-staged";
    writeFile(foreign, "nicht von uns");

    run(coordinator.reconcileFiling(operation));
    EXPECT_EQ(library.sql("SELECT state FROM filing_operations"), "blocked\n");
    EXPECT_EQ(coordinator.status(), "Die Ablage ben\u00F6tigt eine Pr\u00FCfung: Ein Schritt des Vorgangs l\u00E4sst "
                                    "sich nicht fortsetzen. Hat er keine Datei hinterlassen, kann der Vorgang "
                                    "verworfen werden.");
    run(coordinator.reconcileFiling(operation));
    EXPECT_EQ(coordinator.status(), "Der Vorgang bleibt blockiert; Abgleichen \u00E4ndert daran nichts. Bitte "
                                    "\u201ER\u00FCckg\u00E4ngig\u201C oder \u201EVorgang verwerfen\u201C "
                                    "w\u00E4hlen.");
    run(coordinator.discardFiling(operation));
    EXPECT_EQ(coordinator.status(), "Verwerfen nicht m\u00F6glich: Die Datei \u201E" + foreign +
                                        "\u201C l\u00E4sst sich nicht als unver\u00E4nderte Kopie dieses Vorgangs "
                                        "nachweisen und bleibt unangetastet. Bitte pr\u00FCfen und bei Bedarf selbst "
                                        "entfernen.");
    EXPECT_EQ(readFile(foreign), "nicht von uns");

    // Once the user took it away, the discard settles the operation.
    fs::remove(foreign);
    run(coordinator.discardFiling(operation));
    EXPECT_EQ(coordinator.status(), kDiscarded);
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
}

// The user removed the document and renamed the folder of one copy: undo
// names the folder it cannot find (the copy may still be in it) before it
// touches anything, and once the folder is back brings the document back
// from a copy and ends.
TEST_F(FilingActionsTest, AnUndoKeepsTheDocumentAndNamesAFolderThatIsGone) {
    const LibraryItem item = storeItem("a.pdf");
    const std::string source = item.sourceURL.path();
    const std::string digest = sha256sumOf(source);
    EXPECT_TRUE(file(item, kName, {folderA, folderB}, true)) << coordinator.status();
    const UUID operation = *stored(item.id)->operationID;
    fs::remove(source);
    fs::rename(folderA, folderA + " alt");

    const std::string away = "Der Ordner \u201E" + folderA +
                             "\u201C ist nicht erreichbar oder liegt nicht mehr auf dem Datentr\u00E4ger, auf dem "
                             "abgelegt wurde. Das R\u00FCckg\u00E4ngigmachen wartet, bis er wieder da ist; die "
                             "abgelegten Dateien bleiben unangetastet. Bitte den Datentr\u00E4ger verbinden oder den "
                             "Ordner wieder an seinen Platz bringen und erneut \u201ER\u00FCckg\u00E4ngig\u201C "
                             "w\u00E4hlen.";
    run(coordinator.undoFiling(operation));
    EXPECT_EQ(coordinator.status(), "R\u00FCckg\u00E4ngig nicht m\u00F6glich: " + away);
    // Discard waits for the same folder, and says so of itself: not of the
    // undo that has just refused for it.
    run(coordinator.discardFiling(operation));
    std::string discardWaits = away;
    discardWaits.replace(discardWaits.find("Das R\u00FCckg\u00E4ngigmachen wartet"),
                         std::string("Das R\u00FCckg\u00E4ngigmachen wartet").size(), "Das Verwerfen wartet");
    EXPECT_EQ(coordinator.status(), "Verwerfen nicht m\u00F6glich: " + discardWaits);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(sha256sumOf(folderB + "/" + kName), digest);
    EXPECT_EQ(sha256sumOf(folderA + " alt/" + kName), digest);

    fs::rename(folderA + " alt", folderA);
    run(coordinator.undoFiling(operation));
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_EQ(sha256sumOf(source), digest);
    EXPECT_TRUE(fs::is_empty(folderA));
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
}

// The inbox folder made anew at its path after a copy and the move: the
// refused undo names where the moved PDF lies, and that way out is what
// stays, in the operation history and as the item's reason, for as long as
// the refusal holds the operation: a reconcile that leaves it as it is
// keeps it, a refused discard says its own. Once the user put the PDF back
// and undo ended the operation, nothing of it is left.
TEST_F(FilingActionsTest, ARefusalsWayOutStaysWhileTheRefusalHoldsTheOperation) {
    const LibraryItem item = storeItem("a.pdf");
    const std::string source = item.sourceURL.path();
    const UUID operation = filed(item);
    fs::rename(inbox, inbox + " alt");
    fs::create_directory(inbox);
    const auto history = [this, &operation]() -> std::optional<OperationHistoryRecord> {
        for (OperationHistoryRecord& record : QCoro::waitFor(coordinator.operationHistorySnapshot()))
            if (record.id == operation) return record;
        return std::nullopt;
    };

    run(coordinator.undoFiling(operation));
    const std::string refused = coordinator.status();
    EXPECT_EQ(refused.rfind("R\u00FCckg\u00E4ngig nicht m\u00F6glich: Der Eingangsordner \u201E" + inbox + "\u201C", 0),
              0u)
        << refused;
    EXPECT_NE(refused.find("(die abgelegte PDF liegt unter \u201E" + folderB + "/" + kName + "\u201C)"),
              std::string::npos)
        << refused;
    EXPECT_EQ(library.sql("SELECT state FROM filing_operations"), "blocked\n");
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::waiting);
    EXPECT_EQ(stored(item.id)->reason, refused);
    ASSERT_TRUE(history());
    EXPECT_EQ(history()->refusal, refused);

    // A blocked operation is answered as stored: the refusal still holds.
    run(coordinator.reconcileFiling(operation));
    EXPECT_EQ(stored(item.id)->reason, refused);
    EXPECT_EQ(history()->refusal, refused);

    run(coordinator.discardFiling(operation));
    const std::string discard = coordinator.status();
    EXPECT_EQ(discard.rfind("Verwerfen nicht m\u00F6glich: ", 0), 0u) << discard;
    EXPECT_EQ(stored(item.id)->reason, discard);
    EXPECT_EQ(history()->refusal, discard);

    fs::rename(folderB + "/" + kName, source);
    run(coordinator.undoFiling(operation));
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_EQ(stored(item.id)->reason, "Ablage r\u00FCckg\u00E4ngig gemacht \u00B7 erneut pr\u00FCfen");
    EXPECT_EQ(history()->refusal, std::nullopt);
}

// After an action the item's line follows the operation: the failed
// filing's sentence, kept for the row, goes once the operation is settled.
TEST_F(FilingActionsTest, TheFilingsLineGoesWithTheOperationItDescribed) {
    const LibraryItem item = storeItem("a.pdf");
    const UUID operation = failedBeforeCopying(item);
    EXPECT_EQ(filingError(item.id), filingStateSentence(document_filing::FilingOperationState::failed));

    run(coordinator.discardFiling(operation));
    EXPECT_EQ(coordinator.status(), kDiscarded);
    EXPECT_EQ(filingError(item.id), "");
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
    // Filed again, it files.
    fs::create_directories(folderA);
    reload();
    EXPECT_TRUE(file(*stored(item.id), kName, {folderA}, true)) << coordinator.status();
}

// A partly done filing whose cause is still there: discard names the two
// actions that apply, reconcile blocks it and names undo (a copy is in
// place, so not discard), and undo, offered first, ends it with the
// document back in place.
TEST_F(FilingActionsTest, APartlyDoneFilingIsEndedByUndoWhileItsCauseRemains) {
    const LibraryItem item = storeItem("a.pdf");
    const std::string source = item.sourceURL.path();
    const std::string digest = sha256sumOf(source);
    const UUID operation = partlyFiled(item);
    ASSERT_EQ(library.sql("SELECT state FROM filing_operations"), "partial\n");
    EXPECT_TRUE(fs::exists(folderA + "/" + kName));

    run(coordinator.discardFiling(operation));
    EXPECT_EQ(coordinator.status(),
              "Verwerfen nicht sicher m\u00F6glich. Bitte Zustand abgleichen oder ausgef\u00FChrte Schritte "
              "r\u00FCckg\u00E4ngig machen.");
    run(coordinator.reconcileFiling(operation));
    EXPECT_EQ(coordinator.status(), "Die Ablage ben\u00F6tigt eine Pr\u00FCfung: Ein Schritt des Vorgangs l\u00E4sst "
                                    "sich nicht fortsetzen. Bitte die ausgef\u00FChrten Schritte r\u00FCckg\u00E4ngig "
                                    "machen.");

    run(coordinator.undoFiling(operation));
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_EQ(library.sql("SELECT state FROM filing_operations"), "undone\n");
    EXPECT_EQ(sha256sumOf(source), digest);
    EXPECT_TRUE(fs::is_empty(folderA));
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
    EXPECT_EQ(filingError(item.id), "");
}

// An operation whose steps were never all journalled (the process died
// while it recorded them) is blocked by the reconcile that finds it: that
// answer asks for a look and names the way out; only the next reconcile,
// of an operation blocked before it, says that it stays blocked.
TEST_F(FilingActionsTest, OnlyAnOperationBlockedBeforeTheReconcileIsSaidToStayBlocked) {
    const LibraryItem item = storeItem("a.pdf");
    const UUID operation = UUID::random();
    document_library::DocumentLibraryFilingJournal(*library.store)
        .append(document_filing::FilingOperation(operation, item.sourceURL, sha256sumOf(item.sourceURL.path()), 1,
                                                 document_filing::FilingOperationState::pending, std::nullopt));

    run(coordinator.reconcileFiling(operation));
    EXPECT_EQ(library.sql("SELECT state FROM filing_operations"), "blocked\n");
    const std::string blocked = coordinator.status();
    EXPECT_TRUE(blocked.starts_with("Die Ablage ben\u00F6tigt eine Pr\u00FCfung.")) << blocked;
    EXPECT_NE(blocked.find("\u201ER\u00FCckg\u00E4ngig\u201C"), std::string::npos) << blocked;

    run(coordinator.reconcileFiling(operation));
    EXPECT_TRUE(coordinator.status().starts_with("Der Vorgang bleibt blockiert; Abgleichen \u00E4ndert daran nichts."))
        << coordinator.status();
    EXPECT_TRUE(fs::exists(item.sourceURL.path()));
}

TEST_F(FilingActionsTest, AnUnknownOperationIsReportedWithoutAReload) {
    const UUID unknown = UUID::random();
    const int before = reloads();
    run(coordinator.reconcileFiling(unknown));
    EXPECT_EQ(coordinator.status(), "Abgleich nicht abgeschlossen: " + kUnreachable);
    run(coordinator.undoFiling(unknown));
    EXPECT_EQ(coordinator.status(), "R\u00FCckg\u00E4ngig nicht abgeschlossen: " + kUnreachable);
    EXPECT_EQ(reloads(), before);
    run(coordinator.discardFiling(unknown));
    EXPECT_EQ(coordinator.status(), kNotSafeNothingApplies);
    EXPECT_FALSE(coordinator.busy());
}

TEST_F(FilingActionsTest, AFailingReloadFollowsTheUndosLineAndACallWhileBusyDoesNothing) {
    const LibraryItem item = storeItem("a.pdf");
    const LibraryItem other = storeItem("b.pdf", testing::invoicePDF("B-2"));
    const UUID operation = filed(item);

    {
        OperationSequence running(coordinator);
        access.setStatus("vorher");
        run(coordinator.undoFiling(operation));
        run(coordinator.reconcileFiling(operation));
        run(coordinator.discardFiling(operation));
        EXPECT_EQ(coordinator.status(), "vorher");
        EXPECT_TRUE(fs::exists(folderA + "/" + kName));
    }

    // The undo the journal holds as undone is answered as undone, and the
    // failed reload after it is named.
    library.sql("UPDATE library_items SET payload = '{' WHERE id = '" + other.id.text() + "'");
    run(coordinator.undoFiling(operation));
    EXPECT_EQ(coordinator.status(),
              "Ablage r\u00FCckg\u00E4ngig gemacht. Die Bibliothek lie\u00DF sich danach nicht neu laden.");
    // The engine's undo stands.
    EXPECT_FALSE(fs::exists(folderA + "/" + kName));
    EXPECT_EQ(library.sql("SELECT state FROM filing_operations"), "undone\n");
    EXPECT_FALSE(coordinator.busy());
}

}  // namespace
}  // namespace vaderuzuze
