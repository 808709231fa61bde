// Automatic filing: which item a turn takes, one per turn, the attempt key,
// and the worker's re-check that everything the turn saw still holds,
// with a real profile, a real library and real invoices.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "coordinator/filing/automatic_filing.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "event_loop.hpp"
#include "filing_fixture.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::FilingDestination;
using document_library::FilingNamingOption;
using document_library::FilingProfile;
using document_library::FilingSourceRetentionMode;
using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using support::FileURL;
using support::UUID;
using testing::runEventsUntil;
namespace fs = std::filesystem;

// The name the profile gives an invoice with the default day: the invoice date 05.03.2024 turned
// into 2024-03-05, then the provider label.
const std::string kName = "2024-03-05 - Hetzner.pdf";
// The worker gives this one message for almost all broken conditions, so a test row cannot tell
// from the status which check refused; each row therefore changes one thing alone.
const std::string kDenied =
    "Ablage nicht abgeschlossen: Der Zugriff wurde verweigert. Bitte die Berechtigungen von Quelle und Ziel "
    "pr\u00FCfen.";

// `number` is a digit: the invoices differ in their invoice number, and
// by their day in the name the profile gives them.
std::string invoiceTo(const std::string& number, const std::string& day = "05") {
    // The text carries what the fixture's profile matches on, the provider "Hetzner Online GmbH"
    // and the recipient "Muster AG". Changing either line would stop the invoices from being
    // proposed. With number "1" the invoice number reads R2024-0041.
    return document_workflow::testing::PDFWriter()
        .textLines({"Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen", "Rechnung",
                    "Rechnungsnummer: R2024-004" + number, "Rechnungsdatum: " + day + ".03.2024", "Rechnungsempf\u00E4nger:",
                    "Muster AG", "Dedicated Server AX41, M\u00E4rz 2024", "Gesamtbetrag 39,00 EUR"})
        .data();
}

// ---- Eligibility, pure over what the turn is handed

TEST(AutomaticFilingEligibility, EachConditionFailingAloneMakesTheItemIneligible) {
    LibraryRoot inboxRoot = testing::makeRoot("/daten/Eingang", LibraryRootRole::inbox);
    // The proposal below asks for a move, which needs a folder that allows changes; without this
    // line the baseline item would already be ineligible.
    inboxRoot.allowsMutations = true;
    FilingProfile profile;
    profile.id = UUID::random();
    profile.contextRootIDs = {inboxRoot.id};
    profile.automationEnabled = true;
    LibraryItem eligible(UUID::random(), inboxRoot.id, FileURL::fromPath("/daten/Eingang/a.pdf"), "1:2:3:4:5:6:7",
                         std::nullopt, kName, std::nullopt, "", LibraryItemState::ready, std::nullopt, std::nullopt,
                         LibraryFilingProposal({FileURL::fromPath("/daten/Archiv", true)}, false, false, profile.id,
                                               "Hetzner", "Firma", true));
    // The flag is optional and has three states: false means the file arrived while watching, true
    // that it lay there before, and a missing value counts against the item just as true does.
    eligible.presentAtObservationStart = false;
    // The baseline must qualify first. Otherwise the rows below could pass for a reason other than
    // the one they name.
    ASSERT_TRUE(isEligibleForAutomaticFiling(eligible, {}, {inboxRoot}, {profile}));

    // The change receives the four inputs of the eligibility check, so a row can break any one of
    // them and leave the others as they were.
    struct Case {
        const char* name;
        std::function<void(LibraryItem&, std::set<std::string>&, LibraryRoot&, FilingProfile&)> change;
    };
    const Case cases[] = {
        {"its key was tried", [](auto& item, auto& tried, auto&, auto&) { tried.insert(automaticFilingKey(item)); }},
        {"in review", [](auto& item, auto&, auto&, auto&) { item.state = LibraryItemState::review; }},
        {"names an operation", [](auto& item, auto&, auto&, auto&) { item.operationID = UUID::random(); }},
        {"present at observation start", [](auto& item, auto&, auto&, auto&) { item.presentAtObservationStart = true; }},
        {"observation-start flag missing",
         [](auto& item, auto&, auto&, auto&) { item.presentAtObservationStart.reset(); }},
        {"suppressed at its stamp",
         [](auto& item, auto&, auto&, auto&) { item.automaticFilingSuppressedStamp = item.stamp; }},
        {"proposal not eligible",
         [](auto& item, auto&, auto&, auto&) { item.filingProposal->automationEligible = false; }},
        {"no proposal", [](auto& item, auto&, auto&, auto&) { item.filingProposal.reset(); }},
        {"folder is an archive", [](auto&, auto&, auto& root, auto&) { root.role = LibraryRootRole::archive; }},
        {"folder paused", [](auto&, auto&, auto& root, auto&) { root.enabled = false; }},
        {"no folder", [](auto& item, auto&, auto&, auto&) { item.rootID.reset(); }},
        {"profile's automation off", [](auto&, auto&, auto&, auto& made) { made.automationEnabled = false; }},
        {"folder not in the profile's context", [](auto&, auto&, auto&, auto& made) { made.contextRootIDs.clear(); }},
        {"unknown profile", [](auto& item, auto&, auto&, auto&) { item.filingProposal->profileID = UUID::random(); }},
        {"a move out of a folder that allows no changes",
         [](auto&, auto&, auto& root, auto&) { root.allowsMutations = false; }},
    };
    // Each row works on fresh copies of the baseline, so a change made by one row cannot make a
    // later one ineligible.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        LibraryItem item = eligible;
        std::set<std::string> tried;
        LibraryRoot root = inboxRoot;
        FilingProfile made = profile;
        row.change(item, tried, root, made);
        EXPECT_FALSE(isEligibleForAutomaticFiling(item, tried, {root}, {made}));
    }

    // A suppression of an earlier stamp is over; a kept document may stay
    // in a folder that allows no changes.
    LibraryItem item = eligible;
    // "alt" differs from the item's stamp "1:2:3:4:5:6:7". A suppression counts only while it
    // equals the current stamp, which is the case the table above covers.
    item.automaticFilingSuppressedStamp = "alt";
    EXPECT_TRUE(isEligibleForAutomaticFiling(item, {}, {inboxRoot}, {profile}));
    // The same locked folder refuses a move in the last row of the table; with the source retained
    // nothing has to be removed from it, so the item qualifies.
    item.filingProposal->retainSource = true;
    LibraryRoot locked = inboxRoot;
    locked.allowsMutations = false;
    EXPECT_TRUE(isEligibleForAutomaticFiling(item, {}, {locked}, {profile}));
    // The key joins id and stamp, so a file whose stamp changes gets a new key and can be tried
    // again, while the old key stays tried.
    EXPECT_EQ(automaticFilingKey(item), item.id.text() + item.stamp);
}

// ---- Turns and the re-check, on real files

class AutomaticFilingTest : public testing::FilingTest {
protected:
    // The profile has two approved destinations and keeps the source. Its labels, matches and
    // context folder are what make an invoice from arrive() eligible.
    AutomaticFilingTest() {
        profile.id = UUID::random();
        profile.providerLabel = "Hetzner";
        profile.contextLabel = "Firma";
        profile.recipientMatch = "Muster AG";
        profile.providerMatch = "Hetzner Online GmbH";
        profile.contextRootIDs = {root.id};
        profile.namingOptions = {FilingNamingOption::invoiceDate};
        profile.approvedDestinations = {FilingDestination(UUID::random(), std::nullopt, folderURL(folderA)),
                                        FilingDestination(UUID::random(), std::nullopt, folderURL(folderB))};
        profile.sourceRetentionMode = FilingSourceRetentionMode::retainSource;
        profile.automationEnabled = true;
        // The profile must be stored and published before arrive() runs, because reading an
        // invoice there matches it against coordinator.profiles().
        saveProfile();
    }

    // Saving alone changes the store but not what the coordinator has published; the reload brings
    // the two together. The re-check test saves without it on purpose.
    void saveProfile() {
        library.store->saveFilingProfile(profile);
        reload();
    }

    // An invoice that arrived while the folder was watched, read and
    // proposed as the scan does it.
    LibraryItem arrive(const std::string& fileName, const std::string& number, const std::string& day = "05") {
        const std::string path = inbox + "/" + fileName;
        support::testing::writeFile(path, invoiceTo(number, day));
        const ObservedPDF observed = InboxInventory::current(FileURL::fromPath(path));
        // Uses the coordinator's published profiles, items and roots, so the result reflects the
        // last reload.
        LibraryItem item = InboxCoordinator::takeInSettledFile(observed, root, std::nullopt, coordinator.profiles(),
                                                               coordinator.items(), coordinator.roots(), {});
        // Set before saving, because an item without this flag is not eligible, however good its
        // proposal is.
        item.presentAtObservationStart = false;
        library.store->saveItem(item);
        reload();
        return item;
    }

    bool fileAutomatically(const LibraryItem& item) {
        const auto& proposal = *item.filingProposal;
        auto filing = coordinator.file(item, item.proposedName, proposal.destinations, proposal.retainSource,
                                       proposal.compressionOptIn, true);
        return QCoro::waitFor(filing);
    }

    // The test's working copy. Editing it has no effect until it is saved to the store.
    FilingProfile profile;
};

TEST_F(AutomaticFilingTest, AnArrivedInvoiceIsProposedForAutomaticFiling) {
    const LibraryItem item = arrive("scan 1.pdf", "1");
    EXPECT_EQ(item.state, LibraryItemState::ready) << item.reason;
    ASSERT_TRUE(item.filingProposal);
    EXPECT_TRUE(item.filingProposal->automationEligible);
    EXPECT_EQ(item.proposedName, kName);
    // The folders written without their trailing slash are the same folders.
    std::vector<FileURL> folders;
    // Rebuilds the folder URLs without marking them as directories, which drops the trailing
    // slash.
    for (const auto& folder : item.filingProposal->destinations) folders.push_back(FileURL::fromPath(folder.path()));
    // Guards the premise: if the two spellings compared equal, the filing below would no longer
    // show that the worker accepts both.
    ASSERT_NE(folders, item.filingProposal->destinations);
    // The three flags are: keep the source, no compression, and automatic filing. The last one
    // makes the worker run its re-check and gives the status its "Automatisch abgelegt" wording.
    auto filing = coordinator.file(item, item.proposedName, folders, true, false, true);
    EXPECT_TRUE(QCoro::waitFor(filing)) << coordinator.status();
    EXPECT_EQ(coordinator.status(),
              "Automatisch abgelegt: " + folderA + "/" + kName + " \u00B7 " + folderB + "/" + kName);
    // The source stays in place because the profile retains it.
    EXPECT_TRUE(fs::exists(item.sourceURL.path()));
}

TEST_F(AutomaticFilingTest, ATurnFilesTheFirstEligibleItemAndTheFilingsFinishStartsTheNext) {
    // Leaves folder A as the one destination, so both invoices go to the same place.
    profile.approvedDestinations.pop_back();
    saveProfile();
    const LibraryItem first = arrive("a.pdf", "1");
    // The other day gives this invoice the name "2024-03-06 - Hetzner.pdf". With the default day
    // both would claim the same file name in folder A, and the second filing would fail on the
    // existing file.
    const LibraryItem second = arrive("b.pdf", "2", "06");
    ASSERT_EQ(coordinator.items().size(), 2u);
    // At each filing's start: which keys the turns had inserted by then.
    std::vector<std::string> filingStarts;
    // This status marks the start of a filing, so the recorded letters show which keys had been
    // inserted by that moment.
    QObject::connect(&coordinator, &InboxCoordinator::statusChanged, &coordinator, [&] {
        if (coordinator.status() != "Ablage wird gepr\u00FCft\u2026") return;
        const auto& tried = coordinator.attemptedRoutines();
        filingStarts.push_back(std::string(tried.count(automaticFilingKey(first)) ? "a" : "") +
                               (tried.count(automaticFilingKey(second)) ? "b" : ""));
    });

    access.startWatching();
    // The test runs just this one turn itself. The second item can be filed only by a turn that
    // follows from the first filing, and that needs the event loop to run, hence the wait below.
    QCoro::waitFor(coordinator.runAuthorizedRoutine());
    EXPECT_TRUE(runEventsUntil([&] { return stored(second.id)->state == LibraryItemState::completed; }, 20s));
    // "a" and then "ab" means that the first turn took one item and the next turn took the other.
    // A turn claiming both at once would have recorded "ab" first.
    EXPECT_EQ(filingStarts, (std::vector<std::string>{"a", "ab"}));
    EXPECT_EQ(stored(first.id)->state, LibraryItemState::completed);
    EXPECT_GE(access.followUpTurnsRun(), 1);
}

TEST_F(AutomaticFilingTest, NothingStartsWhileBusyOrWhileADecisionIsPending) {
    const LibraryItem item = arrive("a.pdf", "1");
    {
        // Makes the coordinator busy for this block alone; the item is eligible, so being busy is
        // what holds the turn back.
        OperationSequence other(coordinator);
        QCoro::waitFor(coordinator.runAuthorizedRoutine());
    }
    // Runs whatever was posted when the other operation ended, so that a late start would show in
    // the checks below.
    testing::drainPostedEvents();
    // The key must not be used up by a turn that could not start; otherwise the item would stay
    // unfiled until its stamp changed.
    EXPECT_TRUE(coordinator.attemptedRoutines().empty());
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::ready);
}

TEST_F(AutomaticFilingTest, AnItemWhoseFilingFailedBeforeItsIntentStaysReadyUntilItsStampChanges) {
    // Occupies the target name in the second destination, so the filing has to fail although the
    // first folder is free.
    support::testing::writeFile(folderB + "/" + kName, "belegt");
    const LibraryItem item = arrive("a.pdf", "1");
    QCoro::waitFor(coordinator.runAuthorizedRoutine());
    EXPECT_EQ(coordinator.status(),
              "Ablage nicht abgeschlossen: Zieldatei existiert bereits. Bitte Namen oder Zielordner \u00E4ndern.");
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::ready);
    // The key is recorded although the filing failed, which keeps later turns from repeating the
    // same failure endlessly.
    EXPECT_EQ(coordinator.attemptedRoutines(), (std::set<std::string>{automaticFilingKey(item)}));

    // The obstacle is gone, so the recorded key is the one thing left that stops the second turn.
    fs::remove(folderB + "/" + kName);
    access.setStatus("");
    QCoro::waitFor(coordinator.runAuthorizedRoutine());
    // A filing that started would have set a status, so the empty text shows that the turn took
    // nothing.
    EXPECT_EQ(coordinator.status(), "");
    // Also shows that the failed filing left no copy behind in the first destination.
    EXPECT_FALSE(fs::exists(folderA + "/" + kName));

    // The same bytes at a new stamp are a new attempt.
    testing::setModificationTime(item.sourceURL.path(), support::Date::now().addingSeconds(-600));
    LibraryItem touched = *stored(item.id);
    // No scan runs here, so the test stores the new stamp itself. The item's key then ends in that
    // stamp and is not among the attempted ones.
    touched.stamp = InboxInventory::current(item.sourceURL).stamp;
    library.store->saveItem(touched);
    reload();
    QCoro::waitFor(coordinator.runAuthorizedRoutine());
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::completed) << coordinator.status();
}

TEST_F(AutomaticFilingTest, TheWorkerFilesNothingThatNoLongerHoldsAsTheTurnSawIt) {
    // A row changes either the request handed to the filing or the stored profile; a function it
    // leaves empty is skipped. The expected state is ready unless the row says otherwise.
    struct Case {
        const char* name;
        std::function<void(LibraryItem&, std::vector<FileURL>&, bool& retain, bool& compression)> request;
        std::function<void(FilingProfile&)> profileChange;
        std::string status;
        // A version taken back from automatic filing is stored in review.
        LibraryItemState state = LibraryItemState::ready;
    };
    // A changed stamp is reported as changed content, even though the bytes are the same, and not
    // as denied access.
    const std::string changed =
        "Ablage nicht abgeschlossen: Der Inhalt der PDF hat sich seit der Vorschau ge\u00E4ndert oder wird gerade "
        "ge\u00E4ndert. Bitte erneut einlesen und pr\u00FCfen.";
    const Case cases[] = {
        {"a stamp changed with the same bytes",
         [](LibraryItem& item, auto&, bool&, bool&) {
             // Moves the modification time ten minutes back, so the file's stamp no longer matches
             // the one in the item.
             testing::setModificationTime(item.sourceURL.path(), support::Date::now().addingSeconds(-600));
         },
         {}, changed},
        {"automation switched off", {}, [](FilingProfile& made) { made.automationEnabled = false; }, kDenied},
        {"destinations in another order",
         [](LibraryItem&, std::vector<FileURL>& folders, bool&, bool&) { std::swap(folders[0], folders[1]); }, {},
         kDenied},
        {"another name", [](LibraryItem& item, auto&, bool&, bool&) { item.proposedName = "anders.pdf"; }, {}, kDenied},
        {"compression asked for", [](LibraryItem&, auto&, bool&, bool& compression) { compression = true; }, {},
         kDenied},
        {"a move asked for", [](LibraryItem&, auto&, bool& retain, bool&) { retain = false; }, {}, kDenied},
        {"the folder left the profile's context", {}, [](FilingProfile& made) { made.contextRootIDs.clear(); },
         kDenied},
        {"the recipient no longer matches the document",
         {}, [](FilingProfile& made) { made.recipientMatch = "Beispiel GmbH"; }, kDenied},
        {"the profile now names the document differently",
         {}, [](FilingProfile& made) { made.namingOptions = {FilingNamingOption::preserveFilename}; }, kDenied},
        // The turn's copy still qualifies; only the stored item says no.
        {"the file is now known to have lain there before watching started",
         [&](LibraryItem& item, auto&, bool&, bool&) {
             // Changes a copy read from the store and saves that; the item passed to the filing
             // keeps its flag at false.
             LibraryItem known = *stored(item.id);
             known.presentAtObservationStart = true;
             library.store->saveItem(known);
         },
         {}, kDenied},
        {"the user took this version back from automatic filing",
         [&](LibraryItem& item, auto&, bool&, bool&) {
             // Suppresses exactly the stored stamp, since a suppression of another stamp would not
             // count.
             LibraryItem suppressed = *stored(item.id);
             suppressed.automaticFilingSuppressedStamp = suppressed.stamp;
             library.store->saveItem(suppressed);
         },
         {}, kDenied, LibraryItemState::review},
    };
    // Rows edit the shared profile, so each one starts again from this copy.
    const FilingProfile original = profile;
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        profile = original;
        saveProfile();
        // The index gives the row its own file and invoice number: row 0 files f0.pdf with number
        // R2024-0040, so a row does not meet the file of an earlier one.
        LibraryItem item = arrive("f" + std::to_string(index) + ".pdf", std::to_string(index));
        ++index;
        // The proposal has to be eligible before the row's change, so that the refusal can be put
        // down to that change.
        ASSERT_TRUE(item.filingProposal && item.filingProposal->automationEligible);
        std::vector<FileURL> folders = item.filingProposal->destinations;
        bool retain = item.filingProposal->retainSource;
        bool compression = item.filingProposal->compressionOptIn;
        if (row.request) row.request(item, folders, retain, compression);
        if (row.profileChange) {
            row.profileChange(profile);
            // Saved without a reload, so the coordinator still publishes the profile as the turn
            // saw it and the refusal must come from reading the store again.
            library.store->saveFilingProfile(profile);
        }
        auto filing = coordinator.file(item, item.proposedName, folders, retain, compression, true);
        EXPECT_FALSE(QCoro::waitFor(filing));
        EXPECT_EQ(coordinator.status(), row.status);
        EXPECT_EQ(stored(item.id)->state, row.state);
        // Checked after each row. Since no row files anything, both folders stay empty and the
        // rows can share them without clashing names.
        EXPECT_TRUE(fs::is_empty(folderA));
        EXPECT_TRUE(fs::is_empty(folderB));
        // Matters most for the row that asks for a move, where a filing wrongly carried out would
        // take the source away.
        EXPECT_TRUE(fs::exists(item.sourceURL.path()));
    }
}

}  // namespace
}  // namespace vaderuzuze
