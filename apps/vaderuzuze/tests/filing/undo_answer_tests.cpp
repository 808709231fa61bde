// What the line after an undo says, on real files and a real library: what
// the undo did before it was refused, and never that an undo the journal
// holds as undone did not happen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "coordinator/filing/database_failure_sentence.hpp"
#include "coordinator/filing/filing_failure_message.hpp"
#include "document_filing/document_filer.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "filing_fixture.hpp"
#include "support/system_calls.hpp"
#include "support_testing/library_sync_fault.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using support::UUID;
using support::testing::readFile;
using support::testing::sha256sumOf;
using support::testing::writeFile;
namespace fs = std::filesystem;

const std::string kName = "2024-03-05 - Stadtwerke.pdf";

// The n-th fsync made through the table fails with EIO (counting from 1;
// 0 fails none); every call is counted.
class NthSyncFails : public support::SystemCalls {
public:
    explicit NthSyncFails(std::size_t failing) : failing_(failing) {}
    int fsync(int fd) const override {
        if (++made_ == failing_) {
            errno = EIO;
            return -1;
        }
        return SystemCalls::fsync(fd);
    }
    std::size_t made() const { return made_; }

private:
    std::size_t failing_;
    mutable std::atomic<std::size_t> made_{0};
};

class UndoAnswerTest : public testing::FilingTest {
protected:
    UndoAnswerTest() : folderC(library.folder / "Ablage C") { fs::create_directories(folderC); }

    std::string filedAt(const std::string& folder) const { return folder + "/" + kName; }
    UUID operationOf(const LibraryItem& item) { return *stored(item.id)->operationID; }
    std::string journalState(const UUID& operation) {
        return library.sql("SELECT state FROM filing_operations WHERE id = '" + operation.text() + "'");
    }
    void undo(const UUID& operation) { QCoro::waitFor(coordinator.undoFiling(operation)); }

    std::string folderC;
};

// Copies into A and B, the PDF moved into C, one filed file changed by
// hand: undo moves the PDF back, removes what it comes to before the
// changed copy, and is refused there. Its line says that the PDF is back
// in the inbox and where, names what it removed, and speaks of other filed
// files left untouched only where there are any: the refused copy, named
// by the refusal, is not one of them. Where the moved PDF itself was
// changed, nothing went back, and the line says nothing of the kind.
TEST_F(UndoAnswerTest, APartialUndoSaysThePDFIsBackAndWhatItLeft) {
    struct Row {
        const char* name;
        std::string changed;                // the filed file changed by hand
        std::vector<std::string> removed;   // what undo removed before the refusal
        bool othersLeft;                    // whether an untouched filed file is left
        bool back;                          // whether the PDF is back in the inbox
    };
    const std::vector<Row> rows = {
        // B goes back before A: A is refused after B is gone.
        {"the copy undone last changed", folderA, {folderB}, false, true},
        {"the copy undone first changed", folderB, {}, true, true},
        {"the moved PDF changed", folderC, {}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LibraryItem item = storeItem(std::to_string(&row - rows.data()) + ".pdf");
        const std::string source = item.sourceURL.path();
        const std::string digest = sha256sumOf(source);
        ASSERT_TRUE(file(item, kName, {folderA, folderB, folderC}, false)) << coordinator.status();
        const UUID operation = operationOf(item);
        const std::string changed = filedAt(row.changed);
        writeFile(changed, readFile(changed) + "% bearbeitet\n");

        undo(operation);
        std::string line = "R\u00FCckg\u00E4ngig nicht m\u00F6glich: Die abgelegte Datei \u201E" + changed +
                           "\u201C wurde seit der Ablage ver\u00E4ndert. Sie bleibt unangetastet. Bitte sie an einen "
                           "anderen Ort verschieben, wenn sie so bleiben soll, und erneut \u201ER\u00FCckg\u00E4ngig"
                           "\u201C w\u00E4hlen.";
        if (row.back) line += " Die PDF liegt wieder im Eingangsordner: \u201E" + source + "\u201C.";
        for (const std::string& folder : row.removed)
            line += " Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: \u201E" + filedAt(folder) + "\u201C.";
        if (row.othersLeft) line += " Die \u00FCbrigen abgelegten Dateien bleiben unangetastet.";
        EXPECT_EQ(coordinator.status(), line);
        // It says what is so.
        if (row.back) {
            EXPECT_EQ(sha256sumOf(source), digest);
        } else {
            EXPECT_FALSE(fs::exists(source));
        }
        EXPECT_EQ(fs::exists(filedAt(folderC)), !row.back);
        for (const std::string& folder : {folderA, folderB}) {
            const bool removed = std::find(row.removed.begin(), row.removed.end(), folder) != row.removed.end();
            EXPECT_EQ(fs::exists(filedAt(folder)), !removed) << folder;
        }

        // Moving the changed file away lets the undo end, the PDF whole in
        // the inbox.
        fs::rename(changed, row.changed + "/bearbeitet.pdf");
        undo(operation);
        EXPECT_EQ(journalState(operation), "undone\n");
        EXPECT_EQ(sha256sumOf(source), digest);
        fs::remove(row.changed + "/bearbeitet.pdf");
        for (const std::string& folder : {folderA, folderB, folderC}) EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }
}

// No sync, and then every sync of an undo in turn, fails, with the reload
// after it refused a write of the library or not. Wherever the journal
// then holds the operation as undone, the line says so and never that
// undo did not end; a refused reload is said after what undo did or what
// holds it. Where the undo was refused, the line names no put-back that
// undo never tried (the PDF never left, or went back by a rename), and
// once the moved PDF is back says so and calls no filed file untouched
// but the others. Then one undo ends with the PDF whole.
TEST_F(UndoAnswerTest, AnUndoTheJournalHoldsAsUndoneIsNeverAnsweredAsNotDone) {
    const std::string undone = "Ablage r\u00FCckg\u00E4ngig gemacht.";
    const std::string reloadRefused = " Die Bibliothek lie\u00DF sich danach nicht neu laden: Die Datenbank der "
                                      "Bibliothek lie\u00DF sich nicht schreiben.";
    struct Kind {
        const char* name;
        bool move;  // copies into A and B, the PDF moved into C; else kept
    };
    int item = 0;
    for (const Kind kind : {Kind{"copies and a move", true}, Kind{"copies only", false}})
        for (const bool reloadRefused_ : {false, true}) {
            const auto filed = [&] {
                const LibraryItem filedItem = storeItem(std::to_string(item++) + ".pdf");
                std::vector<std::string> folders = {folderA, folderB};
                if (kind.move) folders.push_back(folderC);
                EXPECT_TRUE(file(filedItem, kName, folders, !kind.move)) << coordinator.status();
                return filedItem;
            };
            // A clean run counts the syncs.
            std::size_t syncs = 0;
            {
                const UUID clean = operationOf(filed());
                const NthSyncFails counting(0);
                {
                    const support::ScopedSystemCalls scope(counting);
                    undo(clean);
                }
                syncs = counting.made();
                ASSERT_EQ(journalState(clean), "undone\n");
            }
            ASSERT_GT(syncs, 2u);
            for (std::size_t failing = 0; failing <= syncs; ++failing) {
                SCOPED_TRACE(std::string(kind.name) + (reloadRefused_ ? ", the reload refused" : "") + ", sync " +
                             std::to_string(failing) + " of " + std::to_string(syncs) + " failing");
                const LibraryItem filedItem = filed();
                const UUID operation = operationOf(filedItem);
                const std::string source = filedItem.sourceURL.path();
                const std::string digest = sha256sumOf(filedAt(folderA));
                if (reloadRefused_)
                    library.sql("CREATE TRIGGER refuse_items BEFORE UPDATE ON library_items BEGIN SELECT "
                                "RAISE(ABORT, 'disk I/O error'); END");
                const NthSyncFails calls(failing);
                {
                    const support::ScopedSystemCalls scope(calls);
                    undo(operation);
                }
                if (reloadRefused_) library.sql("DROP TRIGGER refuse_items");
                const std::string line = coordinator.status();
                EXPECT_EQ(line.find("nicht abgeschlossen"), std::string::npos) << line;
                EXPECT_EQ(line.find(reloadRefused) != std::string::npos, reloadRefused_) << line;
                if (journalState(operation) == "undone\n") {
                    EXPECT_EQ(line.find("nicht m\u00F6glich"), std::string::npos) << line;
                    EXPECT_TRUE(line.starts_with(undone)) << line;
                } else {
                    EXPECT_NE(failing, 0u) << line;
                    EXPECT_EQ(line.find("zur\u00FCcklegen"), std::string::npos) << line;
                    const bool back = kind.move && !fs::exists(filedAt(folderC)) && fs::exists(source);
                    if (back) {
                        EXPECT_EQ(line.find(" Die abgelegten Dateien bleiben unangetastet"), std::string::npos)
                            << line;
                        EXPECT_NE(line.find("Die PDF liegt wieder im Eingangsordner"), std::string::npos) << line;
                    }
                    undo(operation);
                }
                EXPECT_EQ(journalState(operation), "undone\n") << coordinator.status();
                EXPECT_EQ(sha256sumOf(source), digest);
                for (const std::string& folder : {folderA, folderB, folderC})
                    EXPECT_TRUE(fs::is_empty(folder)) << folder;
            }
        }
}

// How the filing that undo is asked to end stopped: partial, its move
// having met its folder gone once it was prepared (its copy filed);
// blocked, reconciled while that folder was gone; or running, stopped as a
// crash stops it once its copy was published.
enum class Stopped { partial, blocked, running };
using LibraryFaultKind = support::testing::LibrarySyncFault::Kind;

// The library's file system of the kind the run names, first, so that the
// library the filing fixture opens uses it.
struct WithLibraryFault : ::testing::WithParamInterface<std::tuple<LibraryFaultKind, Stopped>> {
    support::testing::LibrarySyncFault fault{std::get<0>(GetParam())};
};
class UndoStoppedByTheLibraryTest : public WithLibraryFault, public UndoAnswerTest {
protected:
    // A filing of the new PDF `pdf` of the inbox into A and B, the PDF
    // moved into B under `name`, stopped as the run says; B is there again.
    UUID stoppedFiling(const std::string& pdf, const std::string& name) {
        const Stopped stopped = std::get<1>(GetParam());
        if (stopped == Stopped::running) {
            writeFile(inbox + "/" + pdf, testing::invoicePDF());
            document_filing::DocumentFiler filer(
                std::make_shared<document_library::DocumentLibraryFilingJournal>(*library.store));
            filer.crashInjector = [](const document_filing::FilingCrashPoint& point) {
                if (point.kind == document_filing::FilingCrashPoint::Kind::afterPublished)
                    throw document_filing::FilingInjectedCrash();
            };
            const document_filing::FilingPlan plan(UUID::random(), support::FileURL::fromPath(inbox + "/" + pdf),
                                                   {support::FileURL::fromPath(folderA + "/" + name)},
                                                   support::FileURL::fromPath(folderB + "/" + name));
            filer.execute(plan);
            EXPECT_EQ(journalState(plan.id()), "running\n");
            return plan.id();
        }
        const LibraryItem item = storeItem(pdf);
        int prepared = 0;
        coordinator.setFilingCrashInjector([&](const document_filing::FilingCrashPoint& point) {
            if (point.kind == document_filing::FilingCrashPoint::Kind::afterPrepared && ++prepared == 2)
                fs::remove_all(folderB);
        });
        EXPECT_FALSE(file(item, name, {folderA, folderB}, false));
        coordinator.setFilingCrashInjector({});
        const UUID operation = operationOf(item);
        if (stopped == Stopped::blocked) QCoro::waitFor(coordinator.reconcileFiling(operation));
        EXPECT_EQ(journalState(operation), stopped == Stopped::blocked ? "blocked\n" : "partial\n");
        fs::create_directories(folderB);
        return operation;
    }
};

// A filing into A and B, the PDF to be moved into B, stopped partial,
// blocked or running, B there again: undo first finishes the filing (the
// PDF moves into B), then reverses it. Each write (or sync) of the library
// during the undo and the reload after it fails in turn, once or from
// there on, as a full or failing disk fails it: wherever the PDF is not in
// the inbox once the undo answered, the answer says where it lies, and
// where the answer says so, it lies there whole. With the library whole
// again, one undo ends with the PDF whole in the inbox. Every sync fails
// once in turn (one for each commit); of the many writes of the database's
// pages, and of the points from which every one fails, about 16 spread
// evenly over them.
TEST_P(UndoStoppedByTheLibraryTest, AnUndoStoppedByTheLibrarySaysWhereThePdfLies) {
    const bool everyWrite = std::get<0>(GetParam()) != LibraryFaultKind::write;
    int points = 0;
    int storedAsTheLibrarys = 0;
    int away = 0;
    for (const bool lasting : {false, true})
        for (int at = lasting ? 1 : 0; at <= points;
             at += at == 0 || (everyWrite && !lasting) ? 1 : std::max(1, points / 16)) {
            SCOPED_TRACE("fault point " + std::to_string(at) + " of " + std::to_string(points) +
                         (lasting ? " and every one after it" : "") + " failing");
            const std::string tag = std::to_string(lasting) + "-" + std::to_string(at);
            const std::string name = "Rechnung " + tag + ".pdf";
            const std::string source = inbox + "/" + tag + ".pdf";
            const UUID operation = stoppedFiling(tag + ".pdf", name);
            const std::string digest = sha256sumOf(source);
            const std::string movedTo = folderB + "/" + name;
            const std::string saysWhere = "Die abgelegte PDF liegt unter \u201E" + movedTo + "\u201C.";

            if (lasting)
                fault.failFrom(at);
            else
                fault.failAt(at);
            undo(operation);
            if (at == 0) points = fault.syncs();
            fault.failAt(0);
            const std::string line = coordinator.status();
            // Where the journal stores the library's failure as what
            // stopped it, the history's line names the library, and so
            // does the line of the item that waits on it; neither sends
            // the user to source and target, nor calls it a technical fault.
            const auto held = library.store->filingOperation(operation);
            ASSERT_TRUE(held);
            if (held->failure && storedDatabaseFailure(*held->failure)) {
                ++storedAsTheLibrarys;
                const std::string history = FilingFailureMessage::journalFailure(held->failure).value_or("");
                EXPECT_TRUE(history.starts_with("Die Datenbank der Bibliothek lie\u00DF sich nicht")) << history;
                for (const LibraryItem& item : library.store->items())
                    if (item.operationID == operation && item.state == LibraryItemState::waiting) {
                        EXPECT_NE(item.reason.find("Bibliothek"), std::string::npos) << item.reason;
                        for (const char* misleading : {"Quelle und Ziel", "Technischer Fehler"})
                            EXPECT_EQ(item.reason.find(misleading), std::string::npos) << item.reason;
                    }
            }
            if (!fs::exists(source)) {
                ++away;
                EXPECT_NE(line.find(saysWhere), std::string::npos) << line;
            }
            if (line.find(saysWhere) != std::string::npos) {
                EXPECT_EQ(sha256sumOf(movedTo), digest);
            }

            undo(operation);
            EXPECT_TRUE(coordinator.status().starts_with("Ablage r\u00FCckg\u00E4ngig gemacht.")) << coordinator.status();
            EXPECT_EQ(journalState(operation), "undone\n");
            EXPECT_EQ(sha256sumOf(source), digest);
            EXPECT_FALSE(fs::exists(folderA + "/" + name));
            EXPECT_FALSE(fs::exists(movedTo));
        }
    EXPECT_GT(points, 3) << "the library's writes do not reach the fault's file system";
    EXPECT_GT(away, 0);
    EXPECT_GT(storedAsTheLibrarys, 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachWriteAndSync, UndoStoppedByTheLibraryTest,
    ::testing::Combine(::testing::Values(LibraryFaultKind::write, LibraryFaultKind::fileSync,
                                         LibraryFaultKind::folderSync),
                       ::testing::Values(Stopped::partial, Stopped::blocked, Stopped::running)),
    [](const ::testing::TestParamInfo<std::tuple<LibraryFaultKind, Stopped>>& run) {
        const LibraryFaultKind fault = std::get<0>(run.param);
        const Stopped stopped = std::get<1>(run.param);
        return std::string(fault == LibraryFaultKind::write      ? "Write"
                           : fault == LibraryFaultKind::fileSync ? "FileSync"
                                                                 : "FolderSync") +
               (stopped == Stopped::partial ? "Partial" : stopped == Stopped::blocked ? "Blocked" : "Running");
    });

}  // namespace
}  // namespace vaderuzuze
