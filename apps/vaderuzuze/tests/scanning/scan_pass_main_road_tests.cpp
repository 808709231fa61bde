// The main road of a new PDF: seen, left to settle, taken in; and the limit
// of new files per pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_pass_fixture.hpp"
#include "support/sqlite.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using namespace testing;

TEST_F(ScanPassTest, ANewInvoiceWaitsUntilSettledAndIsThenTakenInReady) {
    const LibraryRoot inbox = addFolder("Eingang");
    pass(-30);  // the empty folder's baseline
    ASSERT_TRUE(storedRoot(inbox.id)->baselineCompletedAt);

    writePDF("Eingang/Rechnung.pdf", -2);
    pass(0);
    const LibraryItem waiting = requireItem("Eingang/Rechnung.pdf");
    EXPECT_EQ(waiting.state, LibraryItemState::waiting);
    EXPECT_EQ(waiting.reason, kWaitingReason);
    EXPECT_FALSE(waiting.fingerprint);
    EXPECT_EQ(waiting.proposedName, "Rechnung.pdf");
    EXPECT_EQ(waiting.rootID, inbox.id);
    EXPECT_EQ(coordinator.status(), statusLine(0, 1));
    EXPECT_TRUE(coordinator.lastPassLeftovers().unsettled);

    pass(2.1);
    const LibraryItem ready = requireItem("Eingang/Rechnung.pdf");
    EXPECT_EQ(ready.id, waiting.id);
    EXPECT_EQ(ready.state, LibraryItemState::ready);
    EXPECT_EQ(ready.proposedName, kInvoiceName);
    EXPECT_EQ(ready.reason, kInvoiceReason);
    ASSERT_TRUE(ready.fingerprint);
    EXPECT_EQ(ready.fingerprint->digest, support::testing::sha256sumOf(path("Eingang/Rechnung.pdf")));
    EXPECT_EQ(ready.firstSeenAt, T);
    EXPECT_EQ(ready.presentAtObservationStart, false);
    EXPECT_EQ(coordinator.status(), statusLine(1, 0));
    EXPECT_FALSE(coordinator.lastPassLeftovers().any());
    EXPECT_EQ(note(inbox), "1 PDFs");
}

// No OCR on the way in: a scan without text layer is stored for review, its
// reason saying that the text is incomplete.
TEST_F(ScanPassTest, AScanWithoutTextLayerIsTakenInForReviewWithoutOCR) {
    int recognizersMade = 0;
    access.setTextRecognizerFactory([&]() -> std::unique_ptr<document_workflow::TextRecognizer> {
        ++recognizersMade;
        return nullptr;
    });
    addFolder("Eingang");
    pass(-30);
    writePDF("Eingang/Scan.pdf", -60,
             document_workflow::testing::PDFWriter()
                 .scannedPage({"Rechnung", "Rechnungsdatum: 05.03.2024", "Hetzner Online GmbH"})
                 .data());
    pass(0);
    pass(2.1);
    const LibraryItem item = requireItem("Eingang/Scan.pdf");
    EXPECT_EQ(item.state, LibraryItemState::review);
    EXPECT_TRUE(item.fingerprint);
    const std::string suffix = " \u00B7 Text unvollst\u00E4ndig; weitere Seiten ben\u00F6tigen Pr\u00FCfung";
    ASSERT_GE(item.reason.size(), suffix.size());
    EXPECT_EQ(item.reason.substr(item.reason.size() - suffix.size()), suffix);
    EXPECT_EQ(recognizersMade, 0);
}

// A file counts as settled once its stamp has been seen unchanged for two
// seconds and it was modified (in whole seconds) two seconds before the
// pass; both measured against the pass's own clock reading. A modification
// time more than a minute ahead of that reading is a wrong clock: the
// unchanged stamp alone settles the file.
TEST_F(ScanPassTest, SettlingNeedsTwoSecondsOfTheSameStampAndOfAge) {
    struct Case {
        const char* name;
        double modified;     // seconds from T
        double secondPass;   // seconds from T; the first pass runs at T
        LibraryItemState expected;
    };
    const std::vector<Case> cases = {
        {"old file, exactly two seconds later", -60, 2.0, LibraryItemState::ready},
        {"old file, just under two seconds later", -60, 1.999, LibraryItemState::waiting},
        {"modified 0.9 s after T counts from T's whole second", 0.9, 2.0, LibraryItemState::ready},
        {"modified one second after T, 2.5 s later", 1.0, 2.5, LibraryItemState::waiting},
        {"30 s ahead, 10 s later", 30, 10, LibraryItemState::waiting},
        {"30 s ahead, two seconds past that time", 30, 32, LibraryItemState::ready},
        {"62 s ahead: a minute ahead at the second pass", 62, 2.0, LibraryItemState::waiting},
        {"63 s ahead: a wrong clock", 63, 2.0, LibraryItemState::ready},
        {"a day ahead, two seconds later", 86400, 2.0, LibraryItemState::ready},
        {"a day ahead, just under two seconds later", 86400, 1.999, LibraryItemState::waiting},
    };
    addFolder("Eingang");
    pass(-100);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        // Every case is a file of its own, seen first at T + 100 * index.
        const double start = 100.0 * static_cast<double>(index);
        const std::string file = "Eingang/f" + std::to_string(index) + ".pdf";
        writePDF(file, start + cases[index].modified);
        pass(start);
        pass(start + cases[index].secondPass);
        EXPECT_EQ(requireItem(file).state, cases[index].expected);
    }
}

// A file dated a little ahead of the clock waits for that time, and its
// reason says so once its stamp has stayed the same.
TEST_F(ScanPassTest, AFileDatedAheadSaysThatItWaitsForItsTime) {
    addFolder("Eingang");
    pass(-30);
    writePDF("Eingang/Rechnung.pdf", 40);
    pass(0);
    EXPECT_EQ(requireItem("Eingang/Rechnung.pdf").reason, kWaitingReason);
    pass(2.1);
    EXPECT_EQ(requireItem("Eingang/Rechnung.pdf").reason,
              "Wartet, bis die \u00C4nderungszeit der Datei erreicht ist");
    EXPECT_TRUE(coordinator.lastPassLeftovers().unsettled);
    // A change restarts the wait for an unchanged file.
    setModificationTime(path("Eingang/Rechnung.pdf"), T.addingSeconds(41));
    pass(4.2);
    EXPECT_EQ(requireItem("Eingang/Rechnung.pdf").reason, kWaitingReason);
    pass(43);
    EXPECT_EQ(requireItem("Eingang/Rechnung.pdf").state, LibraryItemState::ready);
}

TEST_F(ScanPassTest, TwentyFilesPerPassAreTakenInAndTheRestFollowInTheNextPass) {
    addFolder("Eingang");
    pass(-30);
    for (int index = 0; index < 25; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "Eingang/%02d.pdf", index);
        writePDF(name, -10, invoicePDF(std::to_string(index)));
    }
    pass(0);
    EXPECT_EQ(coordinator.waitingCount(), 25);

    pass(2);
    EXPECT_EQ(coordinator.actionableCount(), 20);
    EXPECT_EQ(coordinator.waitingCount(), 5);
    // The first twenty in inventory order.
    EXPECT_EQ(requireItem("Eingang/19.pdf").state, LibraryItemState::ready);
    EXPECT_EQ(requireItem("Eingang/20.pdf").state, LibraryItemState::waiting);
    EXPECT_TRUE(coordinator.lastPassLeftovers().heldBack);
    EXPECT_FALSE(coordinator.lastPassLeftovers().unsettled);

    // Held back with their settling entries: no new wait.
    pass(2.5);
    EXPECT_EQ(coordinator.actionableCount(), 25);
    EXPECT_FALSE(coordinator.lastPassLeftovers().any());
}

// A store write that fails ends only its folder, and the file still counts
// against the twenty of the pass: the next folder gets eighteen.
TEST_F(ScanPassTest, AFailedIntakeWriteEndsTheFolderAndStillCounts) {
    const LibraryRoot first = addFolder("A", LibraryRootRole::inbox, -1);
    const LibraryRoot second = addFolder("B", LibraryRootRole::inbox, 1);
    pass(-30);
    for (const char* name : {"A/1.pdf", "A/2.pdf", "A/3.pdf"}) writePDF(name, -10, invoicePDF(name));
    for (int index = 0; index < 20; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "B/%02d.pdf", index);
        writePDF(name, -10, invoicePDF(name));
    }
    pass(0);
    ASSERT_EQ(coordinator.waitingCount(), 23);

    // From now on the database refuses every write of A/2.pdf's row.
    support::Database database(library.folder / "Vaderuzuze/library.sqlite");
    database.write([&](support::Connection& connection) {
        for (const char* event : {"INSERT", "UPDATE"})
            connection.execute(std::string("CREATE TRIGGER refuse_") + event + " BEFORE " + event +
                               " ON library_items WHEN NEW.source_path = '" + path("A/2.pdf") +
                               "' BEGIN SELECT RAISE(ABORT, 'disk refused the write'); END");
    });

    pass(2);
    // The library's failure as the user reads it, not SQLite's text of it.
    EXPECT_EQ(note(first), "Nicht verf\u00FCgbar: Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben. Bitte "
                           "Speicherplatz und Datentr\u00E4ger der Bibliothek pr\u00FCfen und erneut versuchen.");
    EXPECT_EQ(requireItem("A/1.pdf").state, LibraryItemState::ready);
    EXPECT_EQ(requireItem("A/2.pdf").reason, kWaitingReason);
    // The folder's remaining files wait for a later pass.
    EXPECT_EQ(requireItem("A/3.pdf").reason, kWaitingReason);
    EXPECT_EQ(note(second), "20 PDFs");
    EXPECT_EQ(requireItem("B/17.pdf").state, LibraryItemState::ready);
    EXPECT_EQ(requireItem("B/18.pdf").state, LibraryItemState::waiting);
    EXPECT_TRUE(coordinator.lastPassLeftovers().heldBack);
    // An ordinary end of pass.
    EXPECT_EQ(coordinator.status(), statusLine(19, 4));
}

}  // namespace
}  // namespace vaderuzuze
