// Saving and removing filing profiles with a real library, and the re-check
// of the open items' proposals that follows, over real PDFs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "codex_inference/invoice_analysis.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "inbox_coordinator_testing.hpp"
#include "invoice_lines.hpp"
#include "library_fixture.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::FilingDestination;
using document_library::FilingNamingOption;
using document_library::FilingProfile;
using document_library::FilingSourceRetentionMode;
using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using document_workflow::testing::PDFWriter;
using support::FileURL;
using support::UUID;
namespace fs = std::filesystem;

// This rule is checked before completeness: a profile that breaks it and lacks everything else
// still gets this sentence.
const std::string kCompressedMove =
    "Kompression ist beim Verschieben in nur ein Ziel nicht verf\u00FCgbar; das Original bleibt bytegleich.";
// One sentence serves for blank labels, missing folders or destinations, naming rules other than
// the invoice date alone, unusable destination folders and automation without its texts. A test
// that expects it therefore has to break just one rule to show which one refused the profile.
const std::string kIncomplete =
    "Profil ben\u00F6tigt Anbieter, Kontext, mindestens einen Ordner und ein Ziel. Automatisierung ben\u00F6tigt "
    "best\u00E4tigten Anbieter- und Rechnungsempf\u00E4ngertext.";
const std::string kSavedManual =
    "Profil gespeichert. Automatisierung bleibt aus, bis sie ausdr\u00FCcklich aktiviert wird.";
const std::string kSavedAutomatic =
    "Profil gespeichert. Automatisierung ist f\u00FCr den best\u00E4tigten Anbieter- und Empf\u00E4ngeranker aktiv.";

// A Hetzner invoice to Muster AG, complete for profile matching.
const std::vector<std::string> kHetznerLines = {
    "Hetzner Online GmbH",        "Rechnung",          "Rechnungsnummer: R0012345678",
    "Rechnungsdatum: 05.03.2024", "Rechnungsempf\u00E4nger:", "Muster AG",
    "Gesamtbetrag 39,00 EUR"};

// Despite its name the class counts nothing. The fixture's factory counts how many of these are
// made, which is how the tests tell whether text recognition was used.
class CountingRecognizer : public document_workflow::TextRecognizer {
public:
    // No lines come back, so a scanned page has no text even after recognition. The last test
    // needs this to make the evidence of a cached result impossible to find.
    std::vector<document_workflow::RecognizedLine> recognize(const document_workflow::PageImage&) override {
        return {};
    }
};

// Each test gets its own temporary library with one inbox root and an archive folder. Members are
// built in declaration order, so the library has to stay ahead of the paths, the root and the
// coordinator made from it.
class ProfileEditingTest : public ::testing::Test {
protected:
    ProfileEditingTest()
        : coordinator(library.store, std::vector<FileURL>{}, library.compressionNamespace), access(coordinator) {
        fs::create_directories(inbox);
        fs::create_directories(filed);
        library.store->saveRoot(root);
        // Set before the first reload, so a recognizer made at any point of a test is counted.
        access.setTextRecognizerFactory([this] {
            ++recognizersMade;
            return std::make_unique<CountingRecognizer>();
        });
        QObject::connect(&coordinator, &InboxCoordinator::statusChanged,
                         [this] { statuses.push_back(coordinator.status()); });
        reload();
    }

    void reload() { QCoro::waitFor(coordinator.reload(std::nullopt)); }

    // A profile that passes every rule, automation off.
    FilingProfile hetzner() const {
        // Each call gives a new random id, so two calls make two separate profiles. The provider
        // and recipient phrases are taken word for word from the invoice lines above, and the
        // destination is a folder that the constructor has created, since a missing one would be
        // refused.
        FilingProfile profile;
        profile.id = UUID::random();
        profile.providerLabel = "Hetzner";
        profile.contextLabel = "Firma";
        profile.recipientMatch = "Muster AG";
        profile.providerMatch = "Hetzner Online GmbH";
        profile.contextRootIDs = {root.id};
        profile.namingOptions = {FilingNamingOption::invoiceDate};
        profile.approvedDestinations = {FilingDestination(UUID::random(), std::nullopt, FileURL::fromPath(filed, true))};
        return profile;
    }

    // A file of the inbox taken in as the scan takes it in (no profiles
    // yet), stored in `state`.
    LibraryItem takenIn(const std::string& name, const std::string& pdf,
                        LibraryItemState state = LibraryItemState::ready) {
        // The item is taken in normally and its state is then overwritten, so a finished or
        // ignored item has the same content as an open one. What is returned is read from the
        // store after the reload, so later comparisons start from what the reload left there.
        const std::string path = inbox + "/" + name;
        support::testing::writeFile(path, pdf);
        LibraryItem item = InboxCoordinator::takeInSettledFile(InboxInventory::current(FileURL::fromPath(path)), root,
                                                                std::nullopt, {}, {}, {root}, {});
        item.state = state;
        if (state == LibraryItemState::ignored) item.ignoreReason = document_library::LibraryIgnoreReason::user;
        library.store->saveItem(item);
        reload();
        return library.storedItem(item.id);
    }

    // Clears the statuses first, so the last one recorded afterwards belongs to this save. The
    // tests look at the last entry when the save succeeds.
    bool save(const FilingProfile& profile) {
        statuses.clear();
        const bool saved = QCoro::waitFor(coordinator.saveFilingProfile(profile));
        EXPECT_FALSE(coordinator.busy());
        return saved;
    }
    // The removal returns nothing here, so the statuses are the only sign of its outcome: the
    // tests expect none at all when it succeeds.
    void remove(const FilingProfile& profile) {
        statuses.clear();
        QCoro::waitFor(coordinator.removeFilingProfile(profile));
        EXPECT_FALSE(coordinator.busy());
    }
    // The answer is text with a line end, which is why the tests compare with strings such as
    // "1\n".
    std::string storedProfileCount() const { return library.sql("SELECT count(*) FROM filing_profiles"); }

    testing::TemporaryLibrary library;
    std::string inbox = library.folder / "Eingang";
    std::string filed = library.folder / "Ablage";
    LibraryRoot root{UUID::random(), FileURL::fromPath(inbox, true), LibraryRootRole::inbox, true, false, {},
                     true, std::string("revision-1")};
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access;
    // Atomic, so that the factory may also be called from another thread than the test's.
    std::atomic<int> recognizersMade{0};
    std::vector<std::string> statuses;
};

// A refused profile must leave no trace but its sentence: no row in the store, and no reload
// started.
TEST_F(ProfileEditingTest, EachRuleRefusesAProfileWithItsOwnSentenceAndNothingIsStored) {
    fs::create_directories(library.folder / "Wirklich");
    // The link leads to an existing folder, so the case that uses it is refused for the link and
    // not for a missing target.
    fs::create_directory_symlink(library.folder / "Wirklich", library.folder / "Verweis");
    struct Case {
        const char* what;
        std::function<void(FilingProfile&)> change;
        std::string status;
    };
    const Case cases[] = {
        {"compressed single move, everything else missing",
         [](FilingProfile& p) {
             p = FilingProfile{};
             // Moving to a single destination with compression on would leave no untouched
             // original, which is the combination the first sentence refuses. The emptied profile
             // also breaks the completeness rules and so shows which check comes first.
             p.sourceRetentionMode = FilingSourceRetentionMode::moveAfterCopies;
             p.compressionOptIn = true;
             p.approvedDestinations = {FilingDestination(UUID::random(), std::nullopt, FileURL::fromPath("/nirgends", true))};
         },
         kCompressedMove},
        {"blank provider", [](FilingProfile& p) { p.providerLabel = " \n"; }, kIncomplete},
        {"blank context", [](FilingProfile& p) { p.contextLabel = "\t"; }, kIncomplete},
        {"no folder", [](FilingProfile& p) { p.contextRootIDs.clear(); }, kIncomplete},
        {"no destination", [](FilingProfile& p) { p.approvedDestinations.clear(); }, kIncomplete},
        {"invoiceDate and providerLabel",
         [](FilingProfile& p) { p.namingOptions = {FilingNamingOption::invoiceDate, FilingNamingOption::providerLabel}; },
         kIncomplete},
        {"providerLabel alone", [](FilingProfile& p) { p.namingOptions = {FilingNamingOption::providerLabel}; }, kIncomplete},
        {"no naming rule", [](FilingProfile& p) { p.namingOptions.clear(); }, kIncomplete},
        {"automation with a blank recipient text",
         [](FilingProfile& p) {
             // Automation has to be switched on for this case to fail. The next test saves a blank
             // recipient text with automation off.
             p.automationEnabled = true;
             p.recipientMatch = "  ";
         },
         kIncomplete},
        {"automation with a blank provider phrase",
         [](FilingProfile& p) {
             p.automationEnabled = true;
             p.providerMatch = " ";
         },
         kIncomplete},
        {"automation without provider phrase",
         [](FilingProfile& p) {
             // A missing phrase is tried as well as a blank one, because the field is optional and
             // the two are different values.
             p.automationEnabled = true;
             p.providerMatch.reset();
         },
         kIncomplete},
        {"destination folder through a link",
         [&](FilingProfile& p) {
             // The bad folder is added to the valid destination that the profile already has, so
             // one unusable destination is enough to refuse the whole profile.
             p.approvedDestinations.emplace_back(UUID::random(), std::nullopt,
                                                 FileURL::fromPath(library.folder / "Verweis", true));
         },
         kIncomplete},
        {"missing destination folder",
         [&](FilingProfile& p) {
             p.approvedDestinations.emplace_back(UUID::random(), std::nullopt,
                                                 FileURL::fromPath(library.folder / "Fehlt", true));
         },
         kIncomplete},
    };
    const int reloadsBefore = access.reloadsStarted();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilingProfile profile = hetzner();
        // Each case starts from a profile that would be accepted, so its change is what causes the
        // refusal.
        c.change(profile);
        // From the third case on, the expected sentence equals the previous one. Emptying the
        // status makes each refusal set it anew, and save() then clears the list, so this reset is
        // not recorded.
        access.setStatus("");
        EXPECT_FALSE(save(profile));
        EXPECT_EQ(statuses, std::vector<std::string>{c.status});
    }
    EXPECT_EQ(storedProfileCount(), "0\n");
    EXPECT_EQ(access.reloadsStarted(), reloadsBefore);
}

TEST_F(ProfileEditingTest, AValidProfileIsSavedWithTheSentenceOfItsAutomation) {
    FilingProfile manual = hetzner();
    // Compression with moving is fine as long as a copy stays.
    manual.sourceRetentionMode = FilingSourceRetentionMode::moveAfterCopies;
    manual.compressionOptIn = true;
    // With this there are two destinations, which lifts the ban on compressing while moving.
    manual.approvedDestinations.emplace_back(UUID::random(), std::nullopt, FileURL::fromPath(inbox, true));
    // A blank recipient text matters only with automation.
    manual.recipientMatch = " ";
    EXPECT_TRUE(save(manual));
    // Only the last status is compared, so the save may report others on its way.
    EXPECT_EQ(statuses.back(), kSavedManual);

    FilingProfile automatic = hetzner();
    automatic.automationEnabled = true;
    EXPECT_TRUE(save(automatic));
    EXPECT_EQ(statuses.back(), kSavedAutomatic);
    EXPECT_EQ(storedProfileCount(), "2\n");
    EXPECT_EQ(coordinator.profiles().size(), 2u);
}

TEST_F(ProfileEditingTest, WhileAnotherOperationRunsNothingIsSavedOrRemovedAndNoStatusIsShown) {
    const FilingProfile profile = hetzner();
    // Stored directly, so that the refused removal has a profile it could have deleted.
    library.store->saveFilingProfile(profile);
    {
        // The sequence holds the coordinator busy for this block. The helpers save() and remove()
        // are not used, because they expect it to be idle afterwards.
        OperationSequence otherOperation(coordinator);
        statuses.clear();
        EXPECT_FALSE(QCoro::waitFor(coordinator.saveFilingProfile(hetzner())));
        QCoro::waitFor(coordinator.removeFilingProfile(profile));
        // The refused calls must not end the operation that was already running.
        EXPECT_TRUE(coordinator.busy());
    }
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(storedProfileCount(), "1\n");
}

// Stored first, then published, re-checked and published again.
TEST_F(ProfileEditingTest, SavingStoresReloadsRechecksAndReloads) {
    const LibraryItem item = takenIn("hetzner.pdf", PDFWriter().textLines(kHetznerLines).data());
    const FilingProfile profile = hetzner();
    std::vector<std::string> events;
    // Connected after the item was taken in, so only the reloads caused by the save are recorded.
    // The handler notes what the coordinator publishes at that moment: whether the profile is
    // listed and whether the item already has a proposal.
    QObject::connect(&coordinator, &InboxCoordinator::profilesChanged, [&] {
        const bool stored = coordinator.profiles().size() == 1;
        const bool matched = coordinator.items().at(0).filingProposal.has_value();
        events.push_back(std::string("reload") + (stored ? " with profile" : "") + (matched ? ", matched" : ""));
    });
    access.setRecheckStampRead([&](const FileURL& url) { events.push_back("re-check " + url.lastPathComponent()); });
    EXPECT_TRUE(save(profile));
    // The first reload shows the profile while the item is still unmatched, then the file is
    // re-checked, and only the second reload shows the match.
    EXPECT_EQ(events, (std::vector<std::string>{"reload with profile", "re-check hetzner.pdf",
                                                "reload with profile, matched"}));
    EXPECT_EQ(library.storedItem(item.id).filingProposal->profileID, profile.id);
}

TEST_F(ProfileEditingTest, TheRecheckRebuildsProfileAndUnproposedItemsAndLeavesEveryOtherOneAlone) {
    const std::string invoice = PDFWriter().textLines(kHetznerLines).data();
    const LibraryItem open = takenIn("offen.pdf", invoice);
    // The item has to start ready and without a proposal, or the one found later would not show
    // that the re-check made it.
    ASSERT_EQ(open.state, LibraryItemState::ready);
    ASSERT_FALSE(open.filingProposal);

    LibraryItem edited = takenIn("bearbeitet.pdf", invoice);
    edited.state = LibraryItemState::review;
    // This proposal names no profile, so it counts as someone's own choice and the re-check must
    // not replace it.
    edited.filingProposal = LibraryFilingProposal({FileURL::fromPath(filed, true)}, true, false);
    edited.destinationDirectory = FileURL::fromPath(filed, true);
    library.store->saveItem(edited);
    // These items hold the same invoice as the open one, so the profile would fit their content
    // too; only their state or their own proposal keeps them out. Braced initializers run from
    // left to right, so the edited item is read before the other files are added.
    std::vector<LibraryItem> untouched = {library.storedItem(edited.id), takenIn("fertig.pdf", invoice, LibraryItemState::completed),
                                          takenIn("ignoriert.pdf", invoice, LibraryItemState::ignored),
                                          takenIn("wartend.pdf", invoice, LibraryItemState::waiting)};
    reload();

    const FilingProfile profile = hetzner();
    EXPECT_TRUE(save(profile));
    const LibraryItem matched = library.storedItem(open.id);
    EXPECT_EQ(matched.state, LibraryItemState::ready);
    ASSERT_TRUE(matched.filingProposal);
    EXPECT_EQ(matched.filingProposal->profileID, profile.id);
    // The profile's only naming option is the invoice date, yet the name also carries the provider
    // label. The date is turned from day first in the text to year first in the name.
    EXPECT_EQ(matched.proposedName, "2024-03-05 - Hetzner.pdf");
    const std::string suffix = " \u00B7 Profil: Hetzner / Firma";
    // Checked first because the subtraction in the next line is unsigned: a reason shorter than
    // the suffix would wrap round and make substr throw.
    ASSERT_GE(matched.reason.size(), suffix.size());
    EXPECT_EQ(matched.reason.substr(matched.reason.size() - suffix.size()), suffix);
    // Comparing the whole JSON catches a change in any stored field, not only in the proposal.
    for (const auto& item : untouched) EXPECT_EQ(library.storedItem(item.id).toJson(), item.toJson()) << item.proposedName;

    // Without the profile the item follows its name suggestion again and no
    // archive destination takes the profile's place.
    remove(profile);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(storedProfileCount(), "0\n");
    const LibraryItem unmatched = library.storedItem(open.id);
    // After the removal the item must look as it did before the profile was saved, down to name
    // and reason. The profile's destination goes with its proposal.
    EXPECT_FALSE(unmatched.filingProposal);
    EXPECT_FALSE(unmatched.destinationDirectory);
    EXPECT_EQ(unmatched.state, open.state);
    EXPECT_EQ(unmatched.proposedName, open.proposedName);
    EXPECT_EQ(unmatched.reason, open.reason);
    for (const auto& item : untouched) EXPECT_EQ(library.storedItem(item.id).toJson(), item.toJson()) << item.proposedName;
}

// Both files have the same content and the same stored history. Only the second gets a new time on
// disk, so the stamp alone decides whether the history is kept.
TEST_F(ProfileEditingTest, AnUnchangedFileKeepsWhatTheStoreLearnedOfItAndARestampedOneLosesIt) {
    const std::string invoice = PDFWriter().textLines(testing::kInvoiceLines).data();
    std::vector<LibraryItem> items;
    for (const char* name : {"gleich.pdf", "neu.pdf"}) {
        LibraryItem item = takenIn(name, invoice);
        // An early, recognizable value: if the re-check set the time anew, it could not come out
        // as 1000.
        item.firstSeenAt = support::Date{1000};
        item.presentAtObservationStart = true;
        item.automaticFilingSuppressedStamp = item.stamp;
        library.store->saveItem(item);
        items.push_back(library.storedItem(item.id));
    }
    reload();
    // The first entry is the access time and the second the modification time. The content stays
    // as it was.
    const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, items[1].sourceURL.path().c_str(), times, 0), 0);
    // Read before the save, as the lower bound for the time at which the restamped file counts as
    // first seen.
    const support::Date beforeSaving = support::Date::now();
    EXPECT_TRUE(save(hetzner()));

    const LibraryItem same = library.storedItem(items[0].id);
    EXPECT_EQ(same.firstSeenAt, support::Date{1000});
    EXPECT_EQ(same.presentAtObservationStart, true);
    EXPECT_EQ(same.automaticFilingSuppressedStamp, items[0].stamp);

    const LibraryItem restamped = library.storedItem(items[1].id);
    EXPECT_NE(restamped.stamp, items[1].stamp);
    EXPECT_EQ(restamped.stamp, InboxInventory::current(items[1].sourceURL).stamp);
    // What was learned under the old stamp does not carry over: the file no longer counts as
    // present from the start, and the hold on automatic filing is gone.
    EXPECT_FALSE(restamped.presentAtObservationStart);
    EXPECT_FALSE(restamped.automaticFilingSuppressedStamp);
    ASSERT_TRUE(restamped.firstSeenAt);
    EXPECT_GE(restamped.firstSeenAt->secondsSinceReferenceDate, beforeSaving.secondsSinceReferenceDate);
    EXPECT_EQ(restamped.state, LibraryItemState::ready);
}

// A filing of the second item begins while the re-check works on the first:
// the second was chosen from the list before, but its record now belongs to
// the filing, and the re-check does not rebuild it. (The reload after the
// re-check settles the operation it cannot find, as for any interrupted
// one, without a proposal.)
TEST_F(ProfileEditingTest, AnItemWhoseFilingBeganDuringTheRecheckIsNotRebuiltByIt) {
    const std::string invoice = PDFWriter().textLines(kHetznerLines).data();
    const LibraryItem first = takenIn("a.pdf", invoice);
    const LibraryItem second = takenIn("b.pdf", invoice);
    const UUID operation = UUID::random();
    // The hook runs in the middle of the re-check, while it reads the stamp of the first file. The
    // test depends on a.pdf being handled before b.pdf; in the other order the second item would
    // already be rebuilt.
    access.setRecheckStampRead([&](const FileURL& url) {
        if (url.lastPathComponent() != "a.pdf") return;
        // The change goes straight to the store without a reload, so the coordinator's list still
        // shows the second item as open. Only a fresh look at the record can reveal the operation.
        LibraryItem filing = library.storedItem(second.id);
        filing.operationID = operation;
        filing.state = LibraryItemState::waiting;
        filing.reason = "Ablage l\u00E4uft";
        library.store->saveItem(filing);
    });
    EXPECT_TRUE(save(hetzner()));

    EXPECT_TRUE(library.storedItem(first.id).filingProposal);
    // The second file has the same content as the first, so it would have a proposal too if the
    // re-check had rebuilt it.
    EXPECT_FALSE(library.storedItem(second.id).filingProposal);
}

// Gives the text the application shows for a file that cannot be found, by provoking the error
// itself. If the file still exists nothing is thrown and the empty result makes the comparison
// fail.
std::string missingFileDescription(const FileURL& url) {
    try {
        InboxInventory::current(url);
    } catch (const std::exception& error) {
        return localizedDescription(error);
    }
    return "";
}

// A file deleted since the last scan is no failure of the profile change:
// its item is left for the next scan, the change reports success, and the
// other items are re-checked. The missing file is named as missing.
TEST_F(ProfileEditingTest, AFileDeletedSinceTheScanIsLeftForTheNextScanAndTheOthersAreRechecked) {
    const std::string invoice = PDFWriter().textLines(kHetznerLines).data();
    const LibraryItem gone = takenIn("a-weg.pdf", invoice);
    const LibraryItem open = takenIn("b-offen.pdf", invoice);
    // Deleted without a reload, so the coordinator still lists the item when the profile is saved.
    fs::remove(gone.sourceURL.path());
    EXPECT_EQ(missingFileDescription(gone.sourceURL),
              "Die Datei \u201Ea-weg.pdf\u201C konnte nicht ge\u00F6ffnet werden, da sie nicht existiert.");

    const FilingProfile profile = hetzner();
    EXPECT_TRUE(save(profile));
    EXPECT_EQ(statuses.back(), kSavedManual);
    EXPECT_EQ(library.sql("SELECT count(*) FROM filing_profiles WHERE id = '" + profile.id.text() + "'"), "1\n");
    ASSERT_TRUE(library.storedItem(open.id).filingProposal);
    EXPECT_EQ(library.storedItem(open.id).filingProposal->profileID, profile.id);
    // The record is unchanged, unlike in the next test, where the file disappears only after its
    // stamp was read.
    EXPECT_EQ(library.storedItem(gone.id).toJson(), gone.toJson());

    remove(profile);
    EXPECT_TRUE(statuses.empty()) << ::testing::PrintToString(statuses);
    EXPECT_EQ(storedProfileCount(), "0\n");
    EXPECT_FALSE(library.storedItem(open.id).filingProposal);
    EXPECT_EQ(library.storedItem(gone.id).toJson(), gone.toJson());
}

TEST_F(ProfileEditingTest, AFileThatCannotBeReadAfterItsStampIsRecordedAsWaiting) {
    const LibraryItem item = takenIn("weg.pdf", PDFWriter().textLines(kHetznerLines).data());
    // The file goes while the re-check is already working on it. The stamp was obtained but the
    // content can no longer be read, which is recorded on the item instead of failing the save.
    access.setRecheckStampRead([](const FileURL& url) { fs::remove(url.path()); });
    EXPECT_TRUE(save(hetzner()));
    const std::string description = missingFileDescription(item.sourceURL);
    EXPECT_EQ(statuses.back(), kSavedManual);
    const LibraryItem after = library.storedItem(item.id);
    EXPECT_EQ(after.state, LibraryItemState::waiting);
    EXPECT_EQ(after.reason, "Nicht gelesen: " + description);
    EXPECT_FALSE(after.filingProposal);
    // The old fingerprint is dropped too, as it would describe content that could not be
    // confirmed.
    EXPECT_FALSE(after.fingerprint);
}

// A fitting cached AI result comes back with its key; the proposal of a
// profile that may file automatically stays in front of it.
TEST_F(ProfileEditingTest, ACachedResultThatStillFitsIsRestored) {
    LibraryItem item = takenIn("hetzner.pdf", PDFWriter().textLines(kHetznerLines).data());
    document_library::AnalysisCacheKey key;
    // Digest, colon and byte count tie the cached result to this content; the consent part below
    // ties it to the folder and its revision. The remaining parts need no special value, they only
    // have to come back unchanged when the whole key is compared.
    key.contentRevision = item.fingerprint->digest + ":" + std::to_string(item.fingerprint->byteCount);
    key.provider = "codex";
    key.model = "gpt";
    key.promptRevision = "prompt-1";
    key.contextRevision = "context-1";
    key.consentRevision = root.id.text() + ":revision-1";
    codex_inference::InvoiceAnalysis analysis;
    analysis.documentType = codex_inference::InvoiceAnalysis::DocumentType::invoice;
    analysis.issuer = {"Hetzner", "Hetzner Online GmbH"};
    // The second text of each pair must occur in the PDF, otherwise the result would no longer fit
    // and could not be restored.
    analysis.invoiceDate = {"2024-03-05", "Rechnungsdatum: 05.03.2024"};
    analysis.confidence = 0.9;
    library.store->saveAnalysisCacheEntry(
        {UUID::random(), key, codex_inference::encodeInvoiceAnalysis(analysis), support::Date::now()});
    item.analysisCacheKey = key;
    library.store->saveItem(item);
    reload();

    FilingProfile automatic = hetzner();
    automatic.automationEnabled = true;
    EXPECT_TRUE(save(automatic));
    const LibraryItem after = library.storedItem(item.id);
    // The key stays on the item although the profile's proposal is in front. That is what lets the
    // cached result return once the profile is removed.
    EXPECT_EQ(after.analysisCacheKey, key);
    ASSERT_TRUE(after.filingProposal);
    EXPECT_TRUE(after.filingProposal->automationEligible);
    EXPECT_EQ(after.state, LibraryItemState::ready);

    // Without the profile the cached result is the proposal again.
    remove(automatic);
    const LibraryItem restored = library.storedItem(item.id);
    EXPECT_EQ(restored.analysisCacheKey, key);
    EXPECT_EQ(restored.state, LibraryItemState::review);
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(restored.reason.rfind("KI-Vorschlag \u00B7 ", 0), 0u) << restored.reason;
}

// The re-check reads the text layer only; only carrying a cached result
// over reads with OCR, as the analysis did.
TEST_F(ProfileEditingTest, TheRecheckNeverRunsTextRecognitionOutsideRestoringACachedResult) {
    // The page holds the invoice as an image, so reading its text layer alone finds none of these
    // lines.
    const std::string scan = PDFWriter().scannedPage(testing::kInvoiceLines).data();
    const LibraryItem plain = takenIn("scan.pdf", scan);
    EXPECT_TRUE(save(hetzner()));
    // Saving went through without making a single recognizer, so an item without a cached result
    // is never a reason to run recognition here.
    EXPECT_EQ(recognizersMade, 0);
    EXPECT_EQ(library.storedItem(plain.id).state, LibraryItemState::review);

    // The cached result names evidence the empty recognition cannot give,
    // so carrying it over fails the save after reading with OCR.
    LibraryItem cached = takenIn("scan-ki.pdf", scan);
    document_library::AnalysisCacheKey key;
    key.contentRevision = cached.fingerprint->digest + ":" + std::to_string(cached.fingerprint->byteCount);
    key.consentRevision = root.id.text() + ":revision-1";
    codex_inference::InvoiceAnalysis analysis;
    analysis.documentType = codex_inference::InvoiceAnalysis::DocumentType::invoice;
    analysis.issuer = {"GitHub", "GitHub, Inc."};
    analysis.invoiceDate = {"2024-03-05", "Rechnungsdatum: 05.03.2024"};
    analysis.confidence = 0.9;
    library.store->saveAnalysisCacheEntry(
        {UUID::random(), key, codex_inference::encodeInvoiceAnalysis(analysis), support::Date::now()});
    cached.analysisCacheKey = key;
    library.store->saveItem(cached);
    reload();
    // Now one item has a cached result, and recognition is used for it. It returns no text, so the
    // quoted issuer and date cannot be found and the save reports failure with the reason after
    // its prefix.
    EXPECT_FALSE(save(hetzner()));
    EXPECT_GT(recognizersMade, 0);
    EXPECT_EQ(statuses.back().rfind("Profil nicht gespeichert: ", 0), 0u) << statuses.back();
}

}  // namespace
}  // namespace vaderuzuze
