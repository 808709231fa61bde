// Profile drafts from a reviewed item, over a real PDF in a real library,
// and the provider part of a reviewed file name.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codex_inference/invoice_analysis.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using codex_inference::InvoiceAnalysis;
using document_library::FilingNamingOption;
using document_library::FilingProfile;
using document_library::FilingSourceRetentionMode;
using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using document_workflow::testing::PDFWriter;
using support::FileURL;
using support::UUID;
namespace fs = std::filesystem;

// The analyses cached below quote the first and fourth of these lines as their evidence, so a
// change to the issuer or date line has to be made there too. The first test relies on the
// provider label being found in the first line.
const std::vector<std::string> kHetznerLines = {"Hetzner Online GmbH", "Rechnung", "Rechnungsnummer: R0012345678",
                                                "Rechnungsdatum: 05.03.2024", "Gesamtbetrag 39,00 EUR"};
// A failed draft shows this prefix followed by the reason. The tests compare the whole status, so
// both parts are fixed word for word.
const std::string kUnavailable = "Profilentwurf nicht verf\u00FCgbar: ";

// A name yields a provider only if it has the form date, " - ", provider, ".pdf", and its date is
// the single invoice date of the text. The text writes that date day first, the name year first.
// The static function is called without the fixture, so no library is set up.
TEST(ReviewedDisplayProvider, OnlyTheExactNameOfTheTextsOneInvoiceDateGivesAProvider) {
    const std::string oneDate = "Rechnungsdatum: 01.03.2024\nAcme Cloud Ltd.";
    const std::string twoDates = "Rechnungsdatum: 01.03.2024\nRechnungsdatum: 02.03.2024";
    struct Case {
        std::optional<std::string> name;
        std::string text;
        std::optional<std::string> provider;
    };
    // The provider comes back as typed: the lower-case row gives a lower-case result although the
    // text uses capitals. A blank at either end of the provider part, the no-break space included,
    // gives no provider instead of a trimmed one, and neither does an upper-case extension.
    const Case cases[] = {
        {"2024-03-01 - Acme Cloud.pdf", oneDate, "Acme Cloud"},
        {"2024-03-01 - acme cloud.pdf", oneDate, "acme cloud"},
        {"2024-03-01 - Acme Cloud.pdf", twoDates, std::nullopt},
        {"2024-03-01 - Acme Cloud.PDF", oneDate, std::nullopt},
        {"2024-03-02 - Acme Cloud.pdf", oneDate, std::nullopt},
        {"2024-03-01 - .pdf", oneDate, std::nullopt},
        {"2024-03-01 -  Acme.pdf", oneDate, std::nullopt},
        {"2024-03-01 - Acme .pdf", oneDate, std::nullopt},
        {"2024-03-01 - Acme\u00A0.pdf", oneDate, std::nullopt},
        {"Acme Cloud.pdf", oneDate, std::nullopt},
        {std::nullopt, oneDate, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.value_or("(none)"));
        EXPECT_EQ(InboxCoordinator::reviewedDisplayProvider(c.name, c.text), c.provider);
    }
}

// Members are built in the order they are declared, and that order matters: the inbox path comes
// from the library's folder, the root from the inbox path, and the coordinator takes the library's
// store. Moving one up would let it read a member that does not exist yet.
class ProfileDraftTest : public ::testing::Test {
protected:
    // Folders and root exist before the first reload, so the coordinator starts with a known
    // inbox. The status listener is connected before that reload too, so tests that compare
    // statuses must clear the list first, as draft() does.
    ProfileDraftTest()
        : coordinator(library.store, std::vector<FileURL>{}, library.compressionNamespace), access(coordinator) {
        fs::create_directories(inbox);
        fs::create_directories(library.folder / "Ablage");
        library.store->saveRoot(root);
        QObject::connect(&coordinator, &InboxCoordinator::statusChanged,
                         [this] { statuses.push_back(coordinator.status()); });
        QCoro::waitFor(coordinator.reload(std::nullopt));
    }

    // Writes the invoice, takes it in and returns the item as the coordinator publishes it after a
    // reload, not the local copy. Taking the item at index 0 requires that a test has just one
    // item in its library.
    LibraryItem takenIn(const std::function<void(LibraryItem&)>& change = {}) {
        support::testing::writeFile(path, PDFWriter().textLines(kHetznerLines).data());
        LibraryItem item = InboxCoordinator::takeInSettledFile(InboxInventory::current(FileURL::fromPath(path)), root,
                                                                std::nullopt, {}, {}, {root}, {});
        // The change is applied before the item is saved, so the store and the reload see the
        // altered item.
        if (change) change(item);
        library.store->saveItem(item);
        QCoro::waitFor(coordinator.reload(std::nullopt));
        return coordinator.items().at(0);
    }

    // Clears the recorded statuses first, so afterwards they hold only what this draft reported.
    // The compression flag is fixed to true, and the coordinator has to be idle again when the
    // draft ends, whether or not it gave a profile.
    std::optional<FilingProfile> draft(const LibraryItem& item, std::vector<FileURL> destinations,
                                       std::optional<std::string> reviewed = std::nullopt, bool retainSource = true) {
        statuses.clear();
        auto result = QCoro::waitFor(
            coordinator.profileDraft(item, std::move(destinations), retainSource, true, std::move(reviewed)));
        EXPECT_FALSE(coordinator.busy());
        return result;
    }
    // The first path is deliberately written with a trailing "/./". The draft is expected to give
    // back the plain folder path.
    std::vector<FileURL> destinations() const {
        return {FileURL::fromPath(library.folder / "Ablage/./", true), FileURL::fromPath(inbox, true)};
    }

    // A cached analysis of the item's content under the folder's consent.
    void cache(LibraryItem& item, const InvoiceAnalysis& analysis) {
        // The content part of the key is digest, colon, byte count, and the consent part is the
        // root's id, a colon and the revision given to `root` below. If either text differs from
        // the item or its folder, the entry no longer stands for this file under this consent.
        document_library::AnalysisCacheKey key;
        key.contentRevision = item.fingerprint->digest + ":" + std::to_string(item.fingerprint->byteCount);
        key.consentRevision = root.id.text() + ":revision-1";
        library.store->saveAnalysisCacheEntry(
            {UUID::random(), key, codex_inference::encodeInvoiceAnalysis(analysis), support::Date::now()});
        item.analysisCacheKey = key;
        library.store->saveItem(item);
        QCoro::waitFor(coordinator.reload(std::nullopt));
        // The caller's item is replaced by the published one, so the next draft is asked for with
        // the cache key set.
        item = coordinator.items().at(0);
    }

    testing::TemporaryLibrary library;
    std::string inbox = library.folder / "Eingang";
    std::string path = inbox + "/rechnung.pdf";
    // The revision string at the end is repeated in the key that cache() builds, so the two must
    // be changed together.
    LibraryRoot root{UUID::random(), FileURL::fromPath(inbox, true), LibraryRootRole::inbox, true, false, {},
                     true, std::string("revision-1")};
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access;
    std::vector<std::string> statuses;
};

// The first draft asks not to retain the source and gets moveAfterCopies; the second uses the
// helper's default and gets retainSource. Two drafts of the same item have different ids, and
// neither is written to the store: the profile table still counts zero rows afterwards.
TEST_F(ProfileDraftTest, TheDraftSeedsAPrivateDateNamedManualProfileForTheItemsFolder) {
    const LibraryItem item = takenIn();
    const auto profile = draft(item, destinations(), std::nullopt, false);
    ASSERT_TRUE(profile) << coordinator.status();
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(profile->providerLabel, "Hetzner");
    EXPECT_EQ(profile->providerMatch, "Hetzner");
    EXPECT_EQ(profile->contextLabel, "Privat");
    EXPECT_FALSE(profile->recipientMatch);
    EXPECT_EQ(profile->contextRootIDs, std::vector<UUID>{root.id});
    EXPECT_EQ(profile->namingOptions, std::vector<FilingNamingOption>{FilingNamingOption::invoiceDate});
    EXPECT_EQ(profile->sourceRetentionMode, FilingSourceRetentionMode::moveAfterCopies);
    EXPECT_TRUE(profile->compressionOptIn);
    EXPECT_FALSE(profile->automationEnabled);
    ASSERT_EQ(profile->approvedDestinations.size(), 2u);
    // The "/./" of the given path is gone here, so the profile holds the folder in its plain form.
    EXPECT_EQ(profile->approvedDestinations[0].url.path(), library.folder / "Ablage");
    EXPECT_EQ(profile->approvedDestinations[1].url.path(), inbox);
    EXPECT_NE(profile->approvedDestinations[0].id, profile->approvedDestinations[1].id);
    for (const auto& destination : profile->approvedDestinations) EXPECT_FALSE(destination.rootID);
    const auto again = draft(item, destinations());
    ASSERT_TRUE(again) << coordinator.status();
    EXPECT_NE(again->id, profile->id);
    EXPECT_EQ(again->sourceRetentionMode, FilingSourceRetentionMode::retainSource);
    EXPECT_EQ(library.sql("SELECT count(*) FROM filing_profiles"), "0\n");
}

TEST_F(ProfileDraftTest, WithoutFolderDestinationsOrWhileBusyThereIsNoDraftAndNoStatus) {
    LibraryItem item = takenIn();
    access.setStatus("vorher");
    // Cleared after setting the old status, so that a signal from setStatus itself is not counted
    // against the refused drafts.
    statuses.clear();
    LibraryItem withoutFolder = item;
    withoutFolder.rootID.reset();
    EXPECT_FALSE(QCoro::waitFor(coordinator.profileDraft(withoutFolder, destinations(), true, false, std::nullopt)));
    EXPECT_FALSE(QCoro::waitFor(coordinator.profileDraft(item, {}, true, false, std::nullopt)));
    {
        // The sequence keeps the coordinator busy until the end of this block. The draft is asked
        // for directly because the draft() helper expects an idle coordinator afterwards, which
        // cannot hold here.
        OperationSequence otherOperation(coordinator);
        EXPECT_FALSE(QCoro::waitFor(coordinator.profileDraft(item, destinations(), true, false, std::nullopt)));
    }
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(coordinator.status(), "vorher");
}

// A later source replaces an earlier one: the proposal's label beats the text, and a cached
// analysis beats the proposal. A reviewed name changes only the label shown, while the phrase used
// for matching stays with the source below it.
TEST_F(ProfileDraftTest, TheProviderComesFromTheProposalTheCacheAndTheReviewedNameInThatOrder) {
    LibraryItem item = takenIn([](LibraryItem& fresh) {
        fresh.filingProposal = LibraryFilingProposal({}, true, false, UUID::random(), std::string("Mein Anbieter"),
                                                     std::string("Firma"));
    });
    // The proposal's label wins over the issuer the text names.
    const auto proposed = draft(item, destinations());
    ASSERT_TRUE(proposed) << coordinator.status();
    EXPECT_EQ(proposed->providerLabel, "Mein Anbieter");
    // The reviewed name's provider part wins over it, the phrase stays.
    const auto reviewed = draft(item, destinations(), "2024-03-05 - Hetzner Cloud.pdf");
    ASSERT_TRUE(reviewed) << coordinator.status();
    EXPECT_EQ(reviewed->providerLabel, "Hetzner Cloud");
    EXPECT_EQ(reviewed->providerMatch, "Mein Anbieter");

    InvoiceAnalysis invoice;
    invoice.documentType = InvoiceAnalysis::DocumentType::invoice;
    // The pair is the value and its quotation from the document. The draft takes the first as the
    // provider label and the second as the phrase to match.
    invoice.issuer = {"Hetzner Online", "Hetzner Online GmbH"};
    invoice.invoiceDate = {"2024-03-05", "Rechnungsdatum: 05.03.2024"};
    invoice.confidence = 0.9;
    cache(item, invoice);
    const auto analysed = draft(item, destinations());
    ASSERT_TRUE(analysed) << coordinator.status();
    EXPECT_EQ(analysed->providerLabel, "Hetzner Online");
    EXPECT_EQ(analysed->providerMatch, "Hetzner Online GmbH");
}

// The credit note quotes a real line and differs in its document type, so the draft falls back to
// the label found in the text instead of "Online". The second analysis has the right type, but its
// issuer quotation occurs nowhere in the PDF, and that ends the draft with a status rather than a
// fallback.
TEST_F(ProfileDraftTest, ACachedCreditNoteIsIgnoredAndAnEntryThatNoLongerValidatesFailsTheDraft) {
    LibraryItem item = takenIn();
    InvoiceAnalysis credit;
    credit.documentType = InvoiceAnalysis::DocumentType::creditNote;
    credit.issuer = {"Online", "Hetzner Online GmbH"};
    credit.confidence = 0.9;
    cache(item, credit);
    const auto ignoring = draft(item, destinations());
    ASSERT_TRUE(ignoring) << coordinator.status();
    EXPECT_EQ(ignoring->providerLabel, "Hetzner");

    InvoiceAnalysis foreign;
    foreign.documentType = InvoiceAnalysis::DocumentType::invoice;
    foreign.issuer = {"Acme", "Acme Cloud Ltd."};
    foreign.invoiceDate = {"2024-03-05", "Rechnungsdatum: 05.03.2024"};
    foreign.confidence = 0.9;
    cache(item, foreign);
    EXPECT_FALSE(draft(item, destinations()));
    EXPECT_EQ(statuses, std::vector<std::string>{
                            kUnavailable + "The analysis result is unsupported or lacks document evidence."});
}

// The item still carries the fingerprint of the first PDF when the file is overwritten. The draft
// notices the difference and stops, so no profile is made from text that the user was not shown.
TEST_F(ProfileDraftTest, AFileReplacedOnDiskGivesNoDraft) {
    const LibraryItem item = takenIn();
    support::testing::writeFile(path, PDFWriter().textLines({"Andere Rechnung"}).data());
    EXPECT_FALSE(draft(item, destinations()));
    EXPECT_EQ(statuses, std::vector<std::string>{kUnavailable + "Source changed since preview"});
}

}  // namespace
}  // namespace vaderuzuze
