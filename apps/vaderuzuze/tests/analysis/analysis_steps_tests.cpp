// The worker steps of an AI analysis with a real library and a real
// invoice PDF in a consenting inbox folder: what each proves again, the
// day's reservations, and what the storing step writes.
#include "coordinator/analysis/analysis_steps.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_home.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "coordinator/analysis/analysis_keys.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow/invoice_excerpt.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "file_renaming/rename_failure.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "library_fixture.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using codex_inference::InvoiceAnalysis;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using support::FileURL;
using support::UUID;

// The text of the PDF that prepare reads and storeResult works with. The quotes in
// githubAnalysis() must occur here, and the date line is also searched for in the request, so
// these places have to be changed together.
const std::vector<std::string> kLines = {"GitHub, Inc.", "88 Colin P Kelly Jr Street", "San Francisco, CA 94107",
                                         "Rechnungsdatum: 05.03.2024", "GitHub Team, monatlich"};

// Returns the same value on each call, so a test can store one result and compare a decoded cache
// entry with another.
InvoiceAnalysis githubAnalysis() {
    InvoiceAnalysis analysis;
    analysis.documentType = InvoiceAnalysis::DocumentType::invoice;
    analysis.issuer = {"GitHub", "GitHub, Inc."};
    analysis.invoiceDate = {"2024-03-05", "Rechnungsdatum: 05.03.2024"};
    analysis.confidence = 0.9;
    return analysis;
}

// True only for a RenameFailure of the kind sourceChanged. A step that returns normally or fails
// with another kind gives false, and an exception of another type passes through and fails the
// test. The steps report stale items, changed files and lost consent all in this one way.
bool changedSource(const std::function<void()>& step) {
    try {
        step();
    } catch (const file_renaming::RenameFailure& failure) {
        return failure.kind() == file_renaming::RenameFailure::Kind::sourceChanged;
    }
    return false;
}

class AnalysisSteps : public ::testing::Test {
protected:
    // The file exists already, with the content "x", because the path member creates it. It is
    // overwritten with the PDF before stamp and fingerprint are taken, so both describe the real
    // invoice.
    AnalysisSteps() {
        library.store->saveRoot(folder);
        support::testing::writeFile(path, document_workflow::testing::PDFWriter().textLines(kLines).data());
        const FileURL url = FileURL::fromPath(path);
        LibraryItem made(UUID::random(), folder.id, url, InboxInventory::current(url).stamp,
                         file_renaming::RenameFingerprint::capture(url), "scan 0042.pdf", std::nullopt, "gelesen",
                         LibraryItemState::review);
        library.store->saveItem(made);
        // Read back instead of using the local object, so the tests begin with the item exactly as
        // the store returns it.
        item = library.store->items().front();
    }

    // The library holds this single item, which is why front() is enough.
    LibraryItem stored() { return library.store->items().front(); }
    // Changes only the stored folder. The fixture's own folder keeps the consent a worker would
    // have started with, and the steps must notice the difference between the two.
    void withConsent(bool consent, std::optional<std::string> revision) {
        LibraryRoot changed = folder;
        changed.cloudAnalysisConsent = consent;
        changed.cloudConsentRevision = std::move(revision);
        library.store->saveRoot(changed);
    }
    // Replaces the file by a rename, leaving the stored item with the stamp and fingerprint of the
    // old content.
    void touchFile() {
        support::testing::writeFile(path + ".neu", support::testing::readFile(path) + "\n% neu\n");
        std::filesystem::rename(path + ".neu", path);
    }

    testing::TemporaryLibrary library;
    testing::ArchiveHome home;
    // Built from home, as is the path below, so home must be declared before both.
    LibraryRoot folder{UUID::random(), home.folder("Eingang"), LibraryRootRole::inbox, true, false, {}, true,
                       std::string("revision-1")};
    std::string path = home.file("Eingang/scan 0042.pdf", "x");
    LibraryItem item{UUID::random(), std::nullopt, FileURL(), "", std::nullopt, "", std::nullopt, "",
                     LibraryItemState::review};
};

// Follows a request from an empty cache to a hit: the first prepare finds nothing, storeResult
// files the answer under the prepared key, and the second prepare derives the same key and finds
// it.
TEST_F(AnalysisSteps, PreparationBuildsTheRequestAndTheKeyAndAsksTheCache) {
    const auto prepared = analysis_steps::prepare(*library.store, item, folder);
    EXPECT_NE(prepared.request.text.find("Rechnungsdatum: 05.03.2024"), std::string::npos);
    EXPECT_TRUE(prepared.request.allowedTargetIDs.empty());
    EXPECT_EQ(prepared.key.contentRevision,
              item.fingerprint->digest + ":" + std::to_string(item.fingerprint->byteCount));
    EXPECT_EQ(prepared.key.provider, "codex-app-server");
    EXPECT_EQ(prepared.key.model, "gpt-5.6-luna");
    EXPECT_EQ(prepared.key.promptRevision, "invoice-facts-v1");
    EXPECT_EQ(prepared.key.contextRevision, "document-facts-only");
    EXPECT_EQ(prepared.key.consentRevision, folder.id.text() + ":revision-1");
    EXPECT_FALSE(prepared.cached);

    // A consent older than revisions has a revision text of its own.
    LibraryRoot legacy = folder;
    // Without a revision the key ends in ":legacy-consent" after the folder's id. It therefore
    // differs from every key formed with a revision such as "revision-1", and giving consent anew
    // invalidates the old answers.
    legacy.cloudConsentRevision.reset();
    EXPECT_EQ(analysisCacheKey(*item.fingerprint, legacy).consentRevision, folder.id.text() + ":legacy-consent");

    analysis_steps::storeResult(*library.store, item, folder, prepared, githubAnalysis(), {}, {});
    // Uses the item from before the storing. The stored one now has a key, a name and a reason,
    // but its stamp is the same, and that passes as unchanged.
    const auto again = analysis_steps::prepare(*library.store, item, folder);
    ASSERT_TRUE(again.cached);
    EXPECT_EQ(again.cached->key, prepared.key);
    EXPECT_EQ(codex_inference::decodeInvoiceAnalysis(again.cached->result), githubAnalysis());
}

// The first two cases change the stored item, the next three the item handed in, and the last one
// the file. prepare has to hold all three against each other and refuse as soon as one differs.
TEST_F(AnalysisSteps, PreparationProvesItemAndFileUnchanged) {
    struct Case {
        const char* what;
        std::function<void(LibraryItem&)> change;
    };
    const Case cases[] = {
        {"another stamp stored", [&](LibraryItem&) {
             LibraryItem newer = stored();
             newer.stamp += "0";
             library.store->saveItem(newer);
         }},
        {"an operation stored", [&](LibraryItem&) {
             LibraryItem filing = stored();
             filing.operationID = UUID::random();
             library.store->saveItem(filing);
         }},
        {"not stored", [](LibraryItem& given) { given.id = UUID::random(); }},
        {"no fingerprint", [](LibraryItem& given) { given.fingerprint.reset(); }},
        {"another fingerprint", [](LibraryItem& given) { given.fingerprint->digest = std::string(64, 'a'); }},
        {"the file changed", [&](LibraryItem&) { touchFile(); }},
    };
    // Saved again after each case to undo changes in the store. The file is not put back, so the
    // case that touches it has to stay last; any case after it would be refused for that reason
    // alone.
    const LibraryItem original = stored();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryItem given = item;
        c.change(given);
        EXPECT_TRUE(changedSource([&] { analysis_steps::prepare(*library.store, given, folder); }));
        library.store->saveItem(original);
    }
}

TEST_F(AnalysisSteps, ReservationsCountPerDayAndAnAutomaticRequestNeverRepeatsAKey) {
    // The first of three attempts on 5 March. The day, the key and whether the request is
    // automatic are all given by the caller.
    EXPECT_TRUE(analysis_steps::reserve(*library.store, folder, item, "2024-03-05", "key-a", true));
    // Automatic: the key was reserved before; manual: it may repeat.
    EXPECT_FALSE(analysis_steps::reserve(*library.store, folder, item, "2024-03-06", "key-a", true));
    EXPECT_TRUE(analysis_steps::reserve(*library.store, folder, item, "2024-03-05", "key-a", false));
    EXPECT_TRUE(analysis_steps::reserve(*library.store, folder, item, "2024-03-05", "key-b", false));
    // The fourth attempt of the day is refused although it is manual and its key is new. The count
    // below stays at three, so a refusal uses up nothing.
    EXPECT_FALSE(analysis_steps::reserve(*library.store, folder, item, "2024-03-05", "key-c", false));
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 3);
    // The limit starts afresh with the new day. That an automatic request gets "key-c" also shows
    // that its refusal the day before did not record the key; "key-a", which was reserved, stays
    // barred on any day.
    EXPECT_TRUE(analysis_steps::reserve(*library.store, folder, item, "2024-03-06", "key-c", true));
}

TEST_F(AnalysisSteps, ReservationAndStoringNeedTheConsentTheyBeganWith) {
    // Prepared while consent still stands. The steps that follow must look at the stored folder
    // again and not rely on what held at this point.
    const auto prepared = analysis_steps::prepare(*library.store, item, folder);
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"consent withdrawn", [&] { withConsent(false, "revision-1"); }},
        {"consent renewed", [&] { withConsent(true, "revision-2"); }},
        {"folder removed", [&] { library.store->removeRoot(folder.id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // The caller passes the folder as it was at the beginning. The step compares it with the
        // stored one, so a withdrawn flag, another revision and a missing folder are all found.
        EXPECT_TRUE(changedSource([&] { analysis_steps::reserve(*library.store, folder, item, "2024-03-05", "k", false); }));
        EXPECT_TRUE(changedSource([&] {
            analysis_steps::storeResult(*library.store, item, folder, prepared, githubAnalysis(), {}, {});
        }));
        // Brings back the removed folder as well as the changed ones, so each case starts with
        // valid consent.
        library.store->saveRoot(folder);
    }
    // The refusals came before anything was written: no attempt was counted, no entry was saved
    // and the item got no key.
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 0);
    EXPECT_FALSE(library.store->analysisCacheEntry(prepared.key));
    EXPECT_FALSE(stored().analysisCacheKey);

    // Consent is valid again here, so the refusals that follow are due to the changed file alone.
    touchFile();
    EXPECT_TRUE(changedSource([&] { analysis_steps::reserve(*library.store, folder, item, "2024-03-05", "k", false); }));
    EXPECT_TRUE(changedSource([&] {
        analysis_steps::storeResult(*library.store, item, folder, prepared, githubAnalysis(), {}, {});
    }));
    EXPECT_FALSE(library.store->analysisCacheEntry(prepared.key));
}

// While the agent answered, the library moved on: the answer is for an
// item version that no longer stands, and nothing of it is written.
TEST_F(AnalysisSteps, StoringNeedsTheStoredItemAsItWasAskedForAndWithoutOperation) {
    const auto prepared = analysis_steps::prepare(*library.store, item, folder);
    struct Case {
        const char* what;
        std::function<void(LibraryItem&)> change;
    };
    const Case cases[] = {
        {"another stamp stored", [](LibraryItem& stored) { stored.stamp += "0"; }},
        {"a filing began", [](LibraryItem& stored) { stored.operationID = UUID::random(); }},
    };
    const LibraryItem original = stored();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryItem changed = original;
        c.change(changed);
        library.store->saveItem(changed);
        // Taken after the change, because storeResult must leave alone the newer item it finds,
        // not return it to an earlier state.
        const auto before = stored().toJson();
        EXPECT_TRUE(changedSource([&] {
            analysis_steps::storeResult(*library.store, item, folder, prepared, githubAnalysis(), {}, {});
        }));
        EXPECT_EQ(stored().toJson(), before);
        EXPECT_FALSE(library.store->analysisCacheEntry(prepared.key));
        library.store->saveItem(original);
    }
}

TEST_F(AnalysisSteps, StoringWritesTheEntryAndTheItemWithItsArchiveDestination) {
    // An earlier invoice filed in the archive. Its folder becomes the destination for the new one,
    // and the reason mentions it as an example. The other tests pass no archive roots to
    // storeResult.
    home.file("Documents/Rechnungen/GitHub/2024-01-10 - GitHub - Team.pdf");
    const auto prepared = analysis_steps::prepare(*library.store, item, folder);
    analysis_steps::storeResult(*library.store, item, folder, prepared, githubAnalysis(), {}, home.defaultRoots());

    const LibraryItem after = stored();
    EXPECT_EQ(after.analysisCacheKey, prepared.key);
    EXPECT_EQ(after.state, LibraryItemState::review);
    EXPECT_EQ(after.proposedName, "2024-03-05 - GitHub.pdf");
    EXPECT_EQ(after.reason, "KI-Vorschlag \u00B7 GitHub, Inc. \u00B7 Rechnungsdatum: 05.03.2024 \u00B7 vor Ablage pr\u00FCfen"
                            " \u00B7 " + testing::oneExample());
    EXPECT_EQ(after.destinationDirectory, home.folder("Documents/Rechnungen/GitHub"));
    // One call writes both parts, and the key on the item must lead to the entry: a later prepare
    // finds the answer only through it.
    const auto entry = library.store->analysisCacheEntry(prepared.key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(codex_inference::decodeInvoiceAnalysis(entry->result), githubAnalysis());
}

}  // namespace
}  // namespace vaderuzuze
