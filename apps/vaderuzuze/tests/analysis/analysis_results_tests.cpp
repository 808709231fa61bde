// AI results and inbox items: applying a result, carrying a cached result
// over to a rebuilt item (with a real library, a real PDF and its text),
// and the order of the automatic analysis's candidates.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codex_inference/inference_error.hpp"
#include "codex_inference/invoice_analysis.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow/invoice_excerpt.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "file_renaming/rename_failure.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "library_fixture.hpp"
#include "support/json.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using codex_inference::InvoiceAnalysis;
using document_library::AnalysisCacheKey;
using document_library::FilingProfile;
using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using support::FileURL;
using support::UUID;

// The text every result in these tests is measured against. It reaches the code in two ways:
// joined as a plain string for applyAnalysis, and as the lines of the PDF for restoreAnalysis. The
// evidence in invoiceAnalysis() and the matches in hetznerProfile() are copied from here letter by
// letter. A line edited here must be edited there too, or restoring fails with invalidOutput and
// the profile no longer matches.
const std::vector<std::string> kLines = {"Hetzner Online GmbH", "Rechnung", "Rechnungsnummer: R0012345678",
                                         "Rechnungsdatum: 05.03.2024", "Rechnungsempf\u00E4nger:", "Muster AG",
                                         "Gesamtbetrag 39,00 EUR"};

std::string joinedLines() {
    std::string text;
    for (const auto& line : kLines) text += line + "\n";
    return text;
}

// An empty value takes its evidence with it, so invoiceAnalysis("") gives a result without any
// issuer rather than a quote without a value. The issuer is the short name used for the file, its
// evidence the longer wording found in the document.
InvoiceAnalysis invoiceAnalysis(std::string issuer = "Hetzner", std::string date = "2024-03-05") {
    InvoiceAnalysis analysis;
    analysis.documentType = InvoiceAnalysis::DocumentType::invoice;
    analysis.issuer = {issuer, issuer.empty() ? "" : "Hetzner Online GmbH"};
    analysis.invoiceDate = {date, date.empty() ? "" : "Rechnungsdatum: 05.03.2024"};
    analysis.confidence = 0.9;
    return analysis;
}

// Begins with the opposite of what applyAnalysis should leave behind: ready, with a destination
// and a filing proposal. Without these the checks for review and for the cleared fields would pass
// even if nothing had been done. The proposed name "scan.pdf" differs from the names of the source
// files for the same reason.
LibraryItem readyItem(const std::string& path, std::optional<UUID> rootID = std::nullopt) {
    LibraryItem item(UUID::random(), rootID, FileURL::fromPath(path), "1:2:3:4:5:6:7", std::nullopt, "scan.pdf",
                     FileURL::fromPath("/home/nutzer/Archiv", true), "gelesen", LibraryItemState::ready);
    item.filingProposal = LibraryFilingProposal({FileURL::fromPath("/home/nutzer/Archiv", true)}, true, false);
    return item;
}

// Runs each result through applyAnalysis without profiles and compares name and reason. Whatever
// the result says, the item must end in review with neither proposal nor destination. Only a
// complete invoice earns a new name. The other cases fall back to the source file's own name,
// "scan 0042.pdf", and not to the earlier proposal "scan.pdf".
TEST(ApplyAnalysis, NamesReasonsAndTheReviewState) {
    InvoiceAnalysis credit = invoiceAnalysis();
    credit.documentType = InvoiceAnalysis::DocumentType::creditNote;
    InvoiceAnalysis unknown = invoiceAnalysis();
    unknown.documentType = InvoiceAnalysis::DocumentType::unknown;
    InvoiceAnalysis longEvidence = invoiceAnalysis();
    // This quote does not occur in the text, and applyAnalysis takes it all the same: comparing
    // quotes with the document is not its task. The case shows that a long quote enters the reason
    // uncut.
    longEvidence.issuer.evidence = std::string(1024, 'x');

    // Shared by three cases: a missing issuer, a missing date and an unknown type are not told
    // apart for the user. A credit note has a sentence of its own, even with issuer and date
    // present.
    const std::string incomplete = "KI: Keine vollst\u00E4ndigen Rechnungsangaben \u00B7 manuell pr\u00FCfen";
    struct Case {
        const char* what;
        InvoiceAnalysis analysis;
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"an invoice", invoiceAnalysis(), "2024-03-05 - Hetzner.pdf",
         "KI-Vorschlag \u00B7 Hetzner Online GmbH \u00B7 Rechnungsdatum: 05.03.2024 \u00B7 vor Ablage pr\u00FCfen"},
        {"no issuer", invoiceAnalysis(""), "scan 0042.pdf", incomplete},
        {"no date", invoiceAnalysis("Hetzner", ""), "scan 0042.pdf", incomplete},
        {"a document of unknown type", unknown, "scan 0042.pdf", incomplete},
        {"a credit note with issuer and date", credit, "scan 0042.pdf",
         "KI: Gutschrift/Korrektur \u00B7 manuell pr\u00FCfen"},
        {"evidence of 1,024 bytes", longEvidence, "2024-03-05 - Hetzner.pdf",
         "KI-Vorschlag \u00B7 " + std::string(1024, 'x') +
             " \u00B7 Rechnungsdatum: 05.03.2024 \u00B7 vor Ablage pr\u00FCfen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new item for each case, since applyAnalysis writes into the one it is given.
        LibraryItem item = readyItem("/home/nutzer/Eingang/scan 0042.pdf");
        InboxCoordinator::applyAnalysis(c.analysis, item, joinedLines(), {});
        EXPECT_EQ(item.proposedName, c.name);
        EXPECT_EQ(item.reason, c.reason);
        EXPECT_EQ(item.state, LibraryItemState::review);
        EXPECT_FALSE(item.filingProposal);
        EXPECT_FALSE(item.destinationDirectory);
    }
}

// Fits the sample invoice on every point set here: both matches are lines of the text, and the
// given folder is the context in which the profile applies. Automation is switched on
// deliberately, so that a proposal that is not eligible for automation cannot be explained by the
// profile.
FilingProfile hetznerProfile(const UUID& folder) {
    FilingProfile profile;
    profile.id = UUID::random();
    profile.providerLabel = "Hetzner";
    profile.contextLabel = "Firma";
    profile.recipientMatch = "Muster AG";
    profile.providerMatch = "Hetzner Online GmbH";
    profile.contextRootIDs = {folder};
    profile.namingOptions = {document_library::FilingNamingOption::invoiceDate};
    profile.approvedDestinations = {document_library::FilingDestination(
        UUID::random(), std::nullopt, FileURL::fromPath("/home/nutzer/Firma", true))};
    profile.automationEnabled = true;
    return profile;
}

TEST(ApplyAnalysis, AMatchingProfileProposesButNeverMakesTheItemReadyOrAutomatic) {
    const UUID folder = UUID::random();
    const FilingProfile profile = hetznerProfile(folder);
    // The item lies in the folder the profile names as its context. With a matching profile the
    // proposal is replaced by one carrying the profile's id, whereas an empty profile list leaves
    // no proposal at all.
    LibraryItem item = readyItem("/home/nutzer/Eingang/scan 0042.pdf", folder);
    InboxCoordinator::applyAnalysis(invoiceAnalysis(), item, joinedLines(), {profile});
    EXPECT_EQ(item.state, LibraryItemState::review);
    ASSERT_TRUE(item.filingProposal);
    EXPECT_EQ(item.filingProposal->profileID, profile.id);
    EXPECT_FALSE(item.filingProposal->automationEligible);
    // rfind with position 0 can only match at the start, so this is a prefix check. The full
    // reason is printed if it fails.
    EXPECT_EQ(item.reason.rfind("KI-Vorschlag \u00B7 ", 0), 0u) << item.reason;
}

// A real library and a real invoice PDF in a consenting inbox folder; the
// previous item names a cached result of that very file.
class RestoreAnalysis : public ::testing::Test {
protected:
    // The steps build on each other: the folder must exist before the file, and the file must be
    // complete before its stamp and fingerprint are taken. The key is derived from that
    // fingerprint, and the cache entry is saved last because saveEntry files it under the finished
    // key.
    RestoreAnalysis() {
        library.store->saveRoot(folder);
        std::filesystem::create_directories(library.folder / "Eingang");
        support::testing::writeFile(path, document_workflow::testing::PDFWriter().textLines(kLines).data());
        const FileURL url = FileURL::fromPath(path);
        const auto fingerprint = file_renaming::RenameFingerprint::capture(url);
        rebuilt = LibraryItem(UUID::random(), folder.id, url, InboxInventory::current(url).stamp, fingerprint,
                              "2024-03-05 - Hetzner.pdf", std::nullopt, "gelesen", LibraryItemState::review);
        // Digest and size joined by a colon, so a file of 900 bytes gives "<digest>:900".
        // restoreAnalysis compares this with the rebuilt item's fingerprint, and the format has to
        // be the same on both sides.
        key.contentRevision = fingerprint.digest + ":" + std::to_string(fingerprint.byteCount);
        key.provider = "codex";
        key.model = "gpt";
        key.promptRevision = "prompt-1";
        key.contextRevision = "context-1";
        // Ties the result to one folder and one act of consent, here "<folder id>:revision-1". The
        // revision is dereferenced without a check because the folder member below sets it.
        key.consentRevision = folder.id.text() + ":" + *folder.cloudConsentRevision;
        // Apart from the key, the previous item equals the rebuilt one, including stamp and
        // fingerprint. A test can therefore break one condition at a time.
        previous = rebuilt;
        previous.analysisCacheKey = key;
        saveEntry(invoiceAnalysis());
    }

    // May be called again within a test: the entry gets a new id but the same key, and the tests
    // rely on the later result being the one found.
    void saveEntry(const InvoiceAnalysis& analysis) {
        document_library::AnalysisCacheEntry entry{UUID::random(), key, codex_inference::encodeInvoiceAnalysis(analysis),
                                                   support::Date::now()};
        library.store->saveAnalysisCacheEntry(entry);
    }
    // Works on a copy, so rebuilt stays as it was and can serve as the expected value afterwards.
    // No profiles are passed, which means a proposal in the outcome can only have come from the
    // item itself.
    LibraryItem restored(const LibraryItem& before) {
        LibraryItem item = rebuilt;
        InboxCoordinator::restoreAnalysis(before, item, *library.store, {});
        return item;
    }
    // Comparing the serialised form covers every field that toJson writes, so an unexpected change
    // in one of them shows up without a check of its own.
    static std::string json(const LibraryItem& item) { return item.toJson().dump(); }

    // Members are initialised in the order they are declared. The folder and the path below are
    // built from library.folder, so the library has to come first.
    testing::TemporaryLibrary library;
    LibraryRoot folder{UUID::random(), FileURL::fromPath(library.folder / "Eingang", true), LibraryRootRole::inbox,
                       true, false, {}, true, std::string("revision-1")};
    std::string path = library.folder / "Eingang/scan.pdf";
    // Only a placeholder: the real item needs the stamp and fingerprint of a file that the
    // constructor's body has yet to write.
    LibraryItem rebuilt{UUID::random(), std::nullopt, FileURL(), "", std::nullopt, "", std::nullopt, "",
                        LibraryItemState::review};
    LibraryItem previous = rebuilt;
    AnalysisCacheKey key;
};

TEST_F(RestoreAnalysis, CarriesAFittingResultOver) {
    const LibraryItem item = restored(previous);
    EXPECT_EQ(item.analysisCacheKey, key);
    EXPECT_EQ(item.reason,
              "KI-Vorschlag \u00B7 Hetzner Online GmbH \u00B7 Rechnungsdatum: 05.03.2024 \u00B7 vor Ablage pr\u00FCfen");
    EXPECT_EQ(item.proposedName, "2024-03-05 - Hetzner.pdf");
    EXPECT_EQ(item.state, LibraryItemState::review);
}

// Each case breaks a single condition for reusing a result: in the previous item, in the rebuilt
// one or in the stored folder. None of them is an error. restoreAnalysis must return normally and
// leave the item exactly as it was, without even a partial key or reason.
TEST_F(RestoreAnalysis, AResultThatNoLongerFitsIsDroppedSilently) {
    struct Case {
        const char* what;
        std::function<void(LibraryItem& before)> change;
    };
    const Case cases[] = {
        {"no key", [](LibraryItem& before) { before.analysisCacheKey.reset(); }},
        {"another stamp", [](LibraryItem& before) { before.stamp += "0"; }},
        {"no fingerprint", [&](LibraryItem&) { rebuilt.fingerprint.reset(); }},
        {"another content", [](LibraryItem& before) { before.analysisCacheKey->contentRevision += "1"; }},
        {"no folder", [&](LibraryItem&) { rebuilt.rootID = UUID::random(); }},
        {"consent withdrawn", [&](LibraryItem&) {
             LibraryRoot withdrawn = folder;
             // The consent revision stays the same, so the key would still fit. The flag alone has
             // to stop the reuse.
             withdrawn.cloudAnalysisConsent = false;
             library.store->saveRoot(withdrawn);
         }},
        {"another consent revision", [&](LibraryItem&) {
             LibraryRoot renewed = folder;
             // The reverse of the case above: consent stands, but the folder now stands for
             // "revision-2" while the key still ends in "revision-1".
             renewed.cloudConsentRevision = "revision-2";
             library.store->saveRoot(renewed);
         }},
        {"no entry", [](LibraryItem& before) { before.analysisCacheKey->model = "other"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the change, to undo it after the case. The copy named unchanged is taken
        // after it, because some cases alter rebuilt itself and the comparison must start from
        // that altered state.
        const LibraryItem kept = rebuilt;
        LibraryItem before = previous;
        c.change(before);
        const LibraryItem unchanged = rebuilt;
        LibraryItem item = rebuilt;
        EXPECT_NO_THROW(InboxCoordinator::restoreAnalysis(before, item, *library.store, {}));
        EXPECT_EQ(json(item), json(unchanged));
        // Item and folder are put back before the next case, or its refusal could be the work of
        // an earlier change.
        rebuilt = kept;
        library.store->saveRoot(folder);
    }
}

// The previous and the rebuilt item still agree with each other, and so does the key. Only a new
// look at the file can reveal the change, and that is an error, unlike the silent cases above.
TEST_F(RestoreAnalysis, AFileChangedSinceTheRebuildThrows) {
    {
        std::string bytes = support::testing::readFile(path);
        // The new content is written beside the file and then renamed over it, so the path goes
        // from the old file to the new one in a single step.
        support::testing::writeFile(path + ".neu", bytes + "\n% angeh\u00E4ngt\n");
        std::filesystem::rename(path + ".neu", path);
        LibraryItem item = rebuilt;
        try {
            InboxCoordinator::restoreAnalysis(previous, item, *library.store, {});
            // Reached only if nothing was thrown. Without it a call that simply returned would
            // pass.
            ADD_FAILURE() << "no error";
        } catch (const file_renaming::RenameFailure& failure) {
            EXPECT_EQ(failure.kind(), file_renaming::RenameFailure::Kind::sourceChanged);
        }
        // The failure must come before the first write to the item; a half-applied result would
        // show here.
        EXPECT_EQ(json(item), json(rebuilt));
    }
}

TEST_F(RestoreAnalysis, AResultThatNoLongerValidatesThrows) {
    InvoiceAnalysis unquoted = invoiceAnalysis();
    // The issuer's value stays plausible and only its quote is missing from the PDF. Key, consent
    // and file all fit, so the refusal comes from checking the cached result against the
    // document's text again.
    unquoted.issuer.evidence = "Nicht im Text";
    saveEntry(unquoted);
    LibraryItem item = rebuilt;
    try {
        InboxCoordinator::restoreAnalysis(previous, item, *library.store, {});
        ADD_FAILURE() << "no error";
    } catch (const codex_inference::InferenceError& error) {
        EXPECT_EQ(error.kind(), codex_inference::InferenceError::Kind::invalidOutput);
    }
    EXPECT_EQ(json(item), json(rebuilt));
}

TEST_F(RestoreAnalysis, AnAutomaticProfileProposalStaysAndOnlyGainsTheKey) {
    // Unlike the proposal in readyItem, this one names a profile and its labels and ends in true.
    // For such an item an invoice result may add its key but change neither name, reason, state
    // nor proposal.
    rebuilt.filingProposal =
        LibraryFilingProposal({FileURL::fromPath("/home/nutzer/Firma", true)}, true, false, UUID::random(), "Hetzner",
                              "Firma", true);
    rebuilt.state = LibraryItemState::ready;
    LibraryItem expected = rebuilt;
    expected.analysisCacheKey = key;
    EXPECT_EQ(json(restored(previous)), json(expected));

    // Not an invoice: the result is applied whatever the proposal.
    InvoiceAnalysis credit = invoiceAnalysis();
    credit.documentType = InvoiceAnalysis::DocumentType::creditNote;
    saveEntry(credit);
    // rebuilt still holds the ready item with its profile proposal, so the missing proposal and
    // the new reason show that the credit note overrode both.
    const LibraryItem item = restored(previous);
    EXPECT_FALSE(item.filingProposal);
    EXPECT_EQ(item.reason, "KI: Gutschrift/Korrektur \u00B7 manuell pr\u00FCfen");
}

// To qualify, an item must be marked as not present when observation started, must not be
// suppressed at its current stamp and must have no key yet. Of those left, the dates 70, 40, 10
// and 10 come in falling order, followed by the undated ones. Equal or missing dates keep the
// order of the list.
TEST(AutomaticAnalysisCandidates, NewUnanalysedItemsNewestFirstInAStableOrder) {
    const auto item = [](const char* name, std::optional<bool> present, std::optional<double> seen) {
        LibraryItem made(UUID::random(), std::nullopt, FileURL::fromPath(std::string("/e/") + name), "s", std::nullopt,
                         name, std::nullopt, "", LibraryItemState::review);
        made.presentAtObservationStart = present;
        if (seen) made.firstSeenAt = support::Date{*seen};
        return made;
    };
    LibraryItem suppressed = item("suppressed", false, 50);
    // Suppression holds for one stamp only. This one equals the stamp "s" that every item here
    // gets, so the item drops out; the next item's "older" does not match, and it stays a
    // candidate.
    suppressed.automaticFilingSuppressedStamp = "s";
    LibraryItem suppressedElsewhere = item("suppressed-elsewhere", false, 40);
    suppressedElsewhere.automaticFilingSuppressedStamp = "older";
    LibraryItem analysed = item("analysed", false, 60);
    // An empty key is enough: what counts is that there is one, not what it says.
    analysed.analysisCacheKey = AnalysisCacheKey{};
    // The items to be left out carry dates such as 90 and 80, which would put them at the front if
    // they slipped through. Both "old" items share the date 10 and both undated ones have none,
    // which tests the order of ties.
    const std::vector<LibraryItem> items = {
        item("undated-1", false, std::nullopt), item("old", false, 10), item("absent", std::nullopt, 90),
        item("present", true, 80), suppressed, suppressedElsewhere, analysed, item("new", false, 70),
        item("undated-2", false, std::nullopt), item("old-twin", false, 10)};
    std::vector<std::string> names;
    const document_library::LibraryItemList list(items);
    for (const auto& candidate : InboxCoordinator::automaticAnalysisCandidates(list))
        names.push_back(candidate->proposedName);
    EXPECT_EQ(names, (std::vector<std::string>{"new", "suppressed-elsewhere", "old", "old-twin", "undated-1",
                                               "undated-2"}));
}

}  // namespace
}  // namespace vaderuzuze
