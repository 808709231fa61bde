// A filing's failure line goes with its cause. A filing that never began
// because its document was gone, or not what the user saw, leaves a line
// that a scan finding the document again (or a retry reading it) takes
// away, as a restart does; the line of any other cause, and the line of a
// filing that began, stay whatever a scan finds.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <cmath>
#include <filesystem>
#include <string>

#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/filing/filing_worker_step.hpp"
#include "document_filing/filing_states.hpp"
#include "filing_fixture.hpp"
#include "support/date.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
namespace fs = std::filesystem;

const std::string kName = "2024-03-05 - Hetzner.pdf";
const std::string kSourceMissing =
    "Ablage nicht abgeschlossen: Die Quelldatei ist nicht mehr erreichbar. Bitte den Speicherort pr\u00FCfen.";
const std::string kSourceChanged =
    "Ablage nicht abgeschlossen: Der Inhalt der PDF hat sich seit der Vorschau ge\u00E4ndert oder wird gerade "
    "ge\u00E4ndert. Bitte erneut einlesen und pr\u00FCfen.";

bool isOpen(const LibraryItem& item) {
    return !item.operationID && (item.state == LibraryItemState::ready || item.state == LibraryItemState::review);
}

class FilingLineTest : public testing::FilingTest {
protected:
    FilingLineTest() {
        // The inbox's baseline is recorded: a pass looks only at changes.
        root.baselineCompletedAt = T.addingSeconds(-3600);
        library.store->saveRoot(root);
        reload();
    }

    // An open item whose file is a minute old, so that a pass takes the
    // file in again once its stamp stayed the same for two seconds.
    LibraryItem storeAged(const std::string& name) {
        LibraryItem item = storeItem(name);
        testing::setModificationTime(item.sourceURL.path(), T.addingSeconds(-60));
        item.stamp = InboxInventory::current(item.sourceURL).stamp;
        library.store->saveItem(item);
        reload();
        return item;
    }

    // A pass over every folder, `at` seconds after T; the clock moves on.
    void pass(double seconds) {
        at += seconds;
        QCoro::waitFor(coordinator.refresh(T.addingSeconds(at), true));
    }

    const support::Date T{std::floor(support::Date::now().secondsSinceReferenceDate)};
    double at = 0;
};

TEST_F(FilingLineTest, ALineThatTheDocumentWasGoneOrChangedGoesOnceTheDocumentIsFoundAgain) {
    enum class Cause { gone, changed };
    enum class Finding { pass, retry };
    struct Case {
        const char* name;
        Cause cause;
        bool seenAwayByAPass;
        Finding finding;
        const std::string& line;
    };
    for (const Case& c : {Case{"back before any pass", Cause::gone, false, Finding::pass, kSourceMissing},
                          Case{"seen missing by a pass, then back", Cause::gone, true, Finding::pass, kSourceMissing},
                          Case{"back and read again by the user", Cause::gone, true, Finding::retry, kSourceMissing},
                          Case{"changed before the filing", Cause::changed, false, Finding::pass, kSourceChanged}}) {
        SCOPED_TRACE(c.name);
        const LibraryItem item = storeAged(std::string(c.name) + ".pdf");
        const std::string away = library.folder / "weg.pdf";
        if (c.cause == Cause::gone) {
            fs::rename(item.sourceURL.path(), away);
        } else {
            support::testing::writeFile(item.sourceURL.path(), testing::invoicePDF("R-0099"));
            testing::setModificationTime(item.sourceURL.path(), T.addingSeconds(-30));
        }

        EXPECT_FALSE(file(item, kName, {folderA}, true));
        ASSERT_EQ(filingError(item.id), c.line);
        if (c.seenAwayByAPass) {
            pass(10);
            EXPECT_EQ(stored(item.id)->state, LibraryItemState::waiting);
            EXPECT_EQ(filingError(item.id), c.line) << "a pass that does not find the document keeps the line";
        }
        if (c.cause == Cause::gone) fs::rename(away, item.sourceURL.path());

        if (c.finding == Finding::retry) {
            QCoro::waitFor(coordinator.retry(*stored(item.id)));
        } else {
            pass(10);
            EXPECT_EQ(filingError(item.id), "") << "the pass that finds the document takes the line";
            pass(2.1);  // a file read again settles over two passes
        }
        const LibraryItem found = *stored(item.id);
        EXPECT_TRUE(isOpen(found)) << found.reason;
        ASSERT_TRUE(found.fingerprint.has_value());
        EXPECT_EQ(found.fingerprint->digest, file_renaming::RenameFingerprint::capture(found.sourceURL).digest);
        EXPECT_EQ(filingError(item.id), "");
        EXPECT_TRUE(fs::is_empty(folderA)) << "nothing was filed";
        EXPECT_EQ(library.sql("SELECT count(*) FROM filing_operations"), "0\n");
    }
}

// The scan lists the document of each: what the line says is not about it.
TEST_F(FilingLineTest, TheLineOfAnotherCauseAndTheLineOfAFilingThatBeganStayWhenAScanFindsTheDocument) {
    const LibraryItem folderGone = storeAged("ziel.pdf");
    EXPECT_FALSE(file(folderGone, kName, {library.folder / "fehlt"}, true));
    const std::string folderLine = filingError(folderGone.id);
    ASSERT_EQ(folderLine.rfind("Ablage nicht abgeschlossen: ", 0), 0u) << folderLine;
    ASSERT_NE(folderLine, kSourceMissing);

    // The filing began; its folder went once the intent was saved: the
    // copy failed and the document, kept, stays in the inbox.
    const std::string began = library.folder / "begonnen";
    fs::create_directories(began);
    const LibraryItem started = storeAged("begonnen.pdf");
    coordinator.setFilingStepHook([&](FilingStepPoint point) {
        if (point == FilingStepPoint::intentSaved) fs::remove_all(began);
    });
    EXPECT_FALSE(file(started, kName, {began}, true));
    coordinator.setFilingStepHook({});
    const std::string startedLine = filingError(started.id);
    ASSERT_EQ(startedLine, filingStateSentence(document_filing::FilingOperationState::failed));
    ASSERT_TRUE(stored(started.id)->operationID.has_value());

    pass(10);
    pass(2.1);
    EXPECT_TRUE(fs::exists(folderGone.sourceURL.path()));
    EXPECT_TRUE(fs::exists(started.sourceURL.path()));
    EXPECT_EQ(filingError(folderGone.id), folderLine);
    EXPECT_EQ(filingError(started.id), startedLine);
    EXPECT_TRUE(stored(started.id)->operationID.has_value()) << "the filing that began still holds its document";
}

}  // namespace
}  // namespace vaderuzuze
