// Archive destinations attached to items, with a real library: folders
// learned from the watched archive folders first, folders found on disk
// only when the library names none, and the items left alone.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_home.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "document_library/document_library_store.hpp"
#include "library_fixture.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using file_renaming::RenameFingerprint;
using support::FileURL;
using support::UUID;

// Hands an item, the library's stored items and its watched folders to the coordinator's attaching
// step and compares the item that comes back with the one that went in. Three results are told
// apart: the item untouched, a folder proposed, or no folder but a reason added and the item put
// in review. Library references are stored records whose files need not exist, while the disk
// search works on files written into the home folder, so each test decides which of the two
// sources can answer. The disk is searched only below the discovery roots a test passes.
const std::string kInvoice = "2024-03-05 - GitHub - Copilot.pdf";
// The reason the item carries beforehand. Attaching keeps it and adds its own text after a middle
// dot, so the expected reasons below all begin with it.
const std::string kIntake = "Rechnungsdatum: 2024-03-05 \u00B7 Aussteller: GitHub";
const std::string kLearned = "Ablagevorschlag aus mindestens drei bisherigen Rechnungen";

// GoogleTest builds a new fixture for each test, so roots, items and files never pass from one
// test to the next. Within a test they add up, and later steps build on earlier ones.
class ArchiveAttachment : public ::testing::Test {
protected:
    testing::TemporaryLibrary library;
    testing::ArchiveHome home;
    // Has to stay below the library and the home folder: members are initialised in the order of
    // declaration, and watch() uses both.
    LibraryRoot inbox = watch("Eingang", LibraryRootRole::inbox);

    // Stores the watched folder and returns it, because references need its id. The folder and its
    // exclusions are given relative to the home folder.
    LibraryRoot watch(const std::string& relative, LibraryRootRole role, bool enabled = true,
                      const std::vector<std::string>& excluded = {}) {
        std::vector<FileURL> exclusions;
        for (const auto& path : excluded) exclusions.push_back(home.folder(path));
        LibraryRoot root(UUID::random(), home.folder(relative), role, enabled, false, exclusions);
        library.store->saveRoot(root);
        return root;
    }

    // A stored item that shows where earlier invoices went; its content
    // is the invoice's own when `copy`.
    void reference(const LibraryRoot& root, const std::string& relative, bool copy = false) {
        // Hashing the path gives each ordinary reference a digest of its own, which differs from
        // the invoice's. With `copy` the digest is that of the invoice's content; as the size
        // stays 100 either way, the digest alone marks the copy.
        const std::string digest = support::sha256Hex(copy ? testing::kInvoiceContent : relative);
        LibraryItem item(UUID::random(), root.id, FileURL::fromPath(home.path(relative)), "1:2:3:4:5:6:7",
                         RenameFingerprint{100, digest, "1:2"}, support::lastPathComponent(relative), std::nullopt,
                         "", LibraryItemState::completed);
        library.store->saveItem(item);
    }
    // Three earlier invoices of the issuer in one folder.
    void threeInvoices(const LibraryRoot& root, const std::string& folder) {
        // Three is the number the learned reason names as its minimum. For "Archiv/GitHub" the
        // first path is "Archiv/GitHub/2024-01-10 - GitHub - Team.pdf".
        for (const char* day : {"10", "11", "12"})
            reference(root, folder + "/2024-01-" + day + " - GitHub - Team.pdf");
    }

    // Eligible as it stands: it has a fingerprint, a proposed name other than the file's own, and
    // neither proposal nor destination. The fingerprint is computed from the constant content, not
    // read from a file. Each call draws a new id, so a test that compares before and after must
    // keep one item and pass that.
    LibraryItem invoice(LibraryItemState state = LibraryItemState::ready) const {
        return LibraryItem(UUID::random(), inbox.id, FileURL::fromPath(home.path("Eingang/scan 0042.pdf")),
                           "9:9:9:9:9:9:9",
                           RenameFingerprint{static_cast<std::int64_t>(testing::kInvoiceContent.size()),
                                             support::sha256Hex(testing::kInvoiceContent), "9:9"},
                           kInvoice, std::nullopt, kIntake, state);
    }

    // Takes the item by value, so the caller's own stays as it was and can serve as the "before"
    // of a comparison.
    LibraryItem attached(LibraryItem item, const std::vector<FileURL>& discoveryRoots = {}) {
        InboxCoordinator::attachArchiveDestination(item, *library.store->sharedItems(), library.store->roots(),
                                                   discoveryRoots);
        return item;
    }
    // The same, counting what it asks of the disk.
    LibraryItem attached(LibraryItem item, const std::vector<FileURL>& discoveryRoots,
                         testing::CountingCalls& calls) {
        // Items and roots are fetched before the counting starts, so that reading the library is
        // not mistaken for a search of the disk.
        const auto items = library.store->sharedItems();
        const auto roots = library.store->roots();
        // Counts from here until the function returns.
        support::ScopedSystemCalls counted(calls);
        InboxCoordinator::attachArchiveDestination(item, *items, roots, discoveryRoots);
        return item;
    }

    static std::string stateText(const LibraryItem& item) {
        return std::string(document_library::rawValue(item.state));
    }
};

// The attached proposal: one folder, the original kept, no compression,
// no profile and never filed by itself.
void expectArchiveProposal(const LibraryItem& item, const FileURL& folder) {
    // Guards the dereference below. An ASSERT in a helper leaves only the helper; the calling test
    // goes on.
    ASSERT_TRUE(item.filingProposal);
    const LibraryFilingProposal& proposal = *item.filingProposal;
    // The folder stands in two places, as the item's destination and as the proposal's only one,
    // and they must agree.
    EXPECT_EQ(item.destinationDirectory, folder);
    EXPECT_EQ(proposal.destinations, std::vector<FileURL>{folder});
    EXPECT_TRUE(proposal.retainSource);
    EXPECT_FALSE(proposal.compressionOptIn);
    EXPECT_FALSE(proposal.automationEligible);
    EXPECT_FALSE(proposal.profileID);
    EXPECT_FALSE(proposal.providerLabel);
    EXPECT_FALSE(proposal.contextLabel);
    // Also holds for an item that went in as ready: a proposed folder sends it to review.
    EXPECT_EQ(item.state, LibraryItemState::review);
}

void expectUnchanged(const LibraryItem& after, const LibraryItem& before) {
    // Compares the items as JSON, so one check covers id, state, reason and proposal together. A
    // field that toJson() does not write would not be noticed here.
    EXPECT_EQ(after.toJson().dump(), before.toJson().dump());
}

TEST_F(ArchiveAttachment, OnlyOpenReadItemsWithoutProposalOrDestinationAreEligible) {
    // Library and disk both hold an archive of the issuer, so an item that stays unchanged was
    // turned away for its own sake and not for want of a folder.
    const LibraryRoot archive = watch("Archiv", LibraryRootRole::archive);
    threeInvoices(archive, "Archiv/GitHub");
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
    const auto roots = home.defaultRoots();

    struct Case {
        const char* what;
        std::function<void(LibraryItem&)> change;
    };
    // Each case spoils one thing in an item that is otherwise eligible; the loop at the end shows
    // that the unspoiled one does get its folder.
    const Case cases[] = {
        {"a profile's proposal", [&](LibraryItem& item) {
             item.filingProposal = LibraryFilingProposal({home.folder("Profil")}, true, false, UUID::random());
         }},
        {"a destination", [&](LibraryItem& item) { item.destinationDirectory = home.folder("Ziel"); }},
        {"no fingerprint", [](LibraryItem& item) { item.fingerprint.reset(); }},
        {"the file's own name proposed", [](LibraryItem& item) { item.proposedName = "scan 0042.pdf"; }},
        {"waiting", [](LibraryItem& item) { item.state = LibraryItemState::waiting; }},
        {"ignored", [](LibraryItem& item) { item.state = LibraryItemState::ignored; }},
        {"completed", [](LibraryItem& item) { item.state = LibraryItemState::completed; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryItem item = invoice();
        c.change(item);
        expectUnchanged(attached(item, roots), item);
    }
    // The same item as it is: a learned folder, also from review.
    for (const auto state : {LibraryItemState::ready, LibraryItemState::review})
        expectArchiveProposal(attached(invoice(state), roots), home.folder("Archiv/GitHub"));
}

// Whatever the library answers with a folder or a copy, the disk is not
// searched (the document folders hold an archive of the issuer).
TEST_F(ArchiveAttachment, LearnedFolders) {
    const LibraryRoot first = watch("Archiv A", LibraryRootRole::archive);
    threeInvoices(first, "Archiv A/GitHub");
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
    testing::CountingCalls calls;
    // Every search takes a new invoice but adds to the same counter, so the zeros checked at the
    // end cover all three searches.
    const auto search = [&] { return attached(invoice(), home.defaultRoots(), calls); };

    const LibraryItem one = search();
    expectArchiveProposal(one, home.folder("Archiv A/GitHub"));
    EXPECT_EQ(one.reason, kIntake + " \u00B7 " + kLearned + " \u00B7 3 Rechnungen desselben Anbieters in diesem Ordner");

    // A second archive folder that names another folder: the user chooses.
    const LibraryRoot second = watch("Archiv B", LibraryRootRole::archive);
    threeInvoices(second, "Archiv B/Rechnungen");
    // Each archive folder now has three references of its own, so both name a folder and neither
    // wins: no destination is set.
    const LibraryItem two = search();
    EXPECT_EQ(stateText(two), "review");
    EXPECT_EQ(two.reason, kIntake + " \u00B7 Mehrere m\u00F6gliche Archivziele: bitte ausw\u00E4hlen");
    EXPECT_FALSE(two.destinationDirectory);
    EXPECT_FALSE(two.filingProposal);

    // A copy in the second drops the folder the first one named.
    reference(second, "Archiv B/Alt/2023-12-01 - GitHub - Team.pdf", true);
    // A single reference with the same content is enough, and it outranks both learned folders.
    const LibraryItem copy = search();
    EXPECT_EQ(stateText(copy), "review");
    EXPECT_EQ(copy.reason, kIntake + " \u00B7 Byte-identische Datei bereits in der Ablage: " +
                               home.path("Archiv B/Alt/2023-12-01 - GitHub - Team.pdf"));
    EXPECT_FALSE(copy.destinationDirectory);
    EXPECT_FALSE(copy.filingProposal);
    EXPECT_EQ(calls.stats.load(), 0);
    EXPECT_EQ(calls.opens.load(), 0);
}

TEST_F(ArchiveAttachment, AReferenceCountsOnlyForTheInnermostWatchedFolder) {
    watch("Archiv", LibraryRootRole::archive);
    const LibraryRoot nested = watch("Archiv/Eingang 2", LibraryRootRole::inbox);
    threeInvoices(nested, "Archiv/Eingang 2/GitHub");
    const LibraryItem item = invoice();
    // The references lie below "Archiv" too, but the nearer watched folder is an inbox, so the
    // archive learns nothing from them. Without discovery roots there is no second source, and the
    // item stays as it was.
    expectUnchanged(attached(item), item);

    // Inside an archive folder of its own they count for it.
    const LibraryRoot inner = watch("Archiv/Alt", LibraryRootRole::archive);
    threeInvoices(inner, "Archiv/Alt/GitHub");
    expectArchiveProposal(attached(invoice()), home.folder("Archiv/Alt/GitHub"));
}

TEST_F(ArchiveAttachment, DisabledFoldersAndExclusionsGiveNoReferencesAndAreBlockedOnDisk) {
    // Both hold earlier invoices in the library and on disk, under the
    // document roots.
    const LibraryRoot disabled = watch("Documents/Rechnungen", LibraryRootRole::archive, false);
    threeInvoices(disabled, "Documents/Rechnungen/GitHub");
    home.file("Documents/Rechnungen/GitHub/2024-01-10 - GitHub - Team.pdf");
    const LibraryRoot excluding =
        watch("Documents/Belege", LibraryRootRole::archive, true, {"Documents/Belege/Privat"});
    threeInvoices(excluding, "Documents/Belege/Privat/GitHub");
    home.file("Documents/Belege/Privat/GitHub/2024-01-10 - GitHub - Team.pdf");

    const LibraryItem item = invoice();
    // Three references each would be enough to learn from, and the files on disk match as well. An
    // unchanged item therefore shows that both sources leave these folders out.
    expectUnchanged(attached(item, home.defaultRoots()), item);

    // Elsewhere on disk a folder is still found.
    home.file("Documents/Invoices/2024-01-10 - GitHub - Team.pdf");
    // Shows that the search above did run. If one of the other two folders counted as well, there
    // would be several candidates and no proposal.
    expectArchiveProposal(attached(invoice(), home.defaultRoots()), home.folder("Documents/Invoices"));
}

TEST_F(ArchiveAttachment, DiscoveredFolders) {
    // One matching file is enough for the disk search, unlike the three references needed to learn
    // a folder from the library.
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - Team.pdf");
    // Given with dots, a root still gives the dot-free folder.
    const std::vector<FileURL> dotted{FileURL::fromPath(home.path("Eingang/../Documents/."), true)};
    const LibraryItem found = attached(invoice(), dotted);
    expectArchiveProposal(found, home.folder("Documents/Rechnungen"));
    EXPECT_EQ(found.reason, kIntake + " \u00B7 " + testing::oneExample());
    // Position 0 means that the reason starts with this text. The literal pins the wording itself,
    // which the comparison with the helper's text does not.
    EXPECT_EQ(found.reason.find(kIntake + " \u00B7 Lokaler Ablagevorschlag aus "), 0u);

    // No discovery roots: nothing is searched.
    const LibraryItem item = invoice();
    expectUnchanged(attached(item), item);

    // Differs from the file above in holding the invoice's own content, which turns the folder
    // proposal into the report of a copy.
    home.file("Documents/Rechnungen/2024-01-11 - GitHub - Team.pdf", testing::kInvoiceContent);
    const LibraryItem copy = attached(invoice(), home.defaultRoots());
    EXPECT_EQ(stateText(copy), "review");
    // A copy found on disk is named by its file name alone; one known from the library is given
    // with its full path.
    EXPECT_EQ(copy.reason, kIntake + " \u00B7 " + testing::kDuplicate + " 2024-01-11 - GitHub - Team.pdf");
    EXPECT_FALSE(copy.destinationDirectory);
    EXPECT_FALSE(copy.filingProposal);
}

TEST_F(ArchiveAttachment, DiscoveryReasonsWithoutAFolder) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        LibraryItemState before;
        std::optional<std::string> appended;  // none: the item stays as it was
    };
    // The order matters, because all cases share one home folder and their files add up. The
    // second case arranges nothing and relies on the 2023 folder of the first. In the last one the
    // invoice folder is still too large, yet the reason given is that of the whole archive.
    const Case cases[] = {
        {"no folder for the year, ready", [&] { home.file("Documents/Rechnungen/2023/2023-01-10 - GitHub - a.pdf"); },
         LibraryItemState::ready, std::nullopt},
        {"no folder for the year, review", [] {}, LibraryItemState::review, std::nullopt},
        {"several folders",
         [&] {
             // This folder names no year and the next one names the invoice's, so both fit; the
             // 2023 folder left from the first case does not.
             home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
             home.file("Documents/Rechnungen/2024/2024-01-11 - GitHub - b.pdf");
         },
         LibraryItemState::ready, testing::kSeveral},
        {"a folder too large", [&] { home.manyFiles("Documents/Rechnungen/Viele", 5000); }, LibraryItemState::ready,
         testing::kFolderTooLarge},
        {"an archive too large", [&] { home.manyFiles("Documents/Viele", 10000); }, LibraryItemState::ready,
         testing::kArchiveTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const LibraryItem item = invoice(c.before);
        const LibraryItem after = attached(item, home.defaultRoots());
        if (!c.appended) {
            // Neither reason nor state may change: a ready item stays ready and one in review
            // stays there.
            expectUnchanged(after, item);
        } else {
            EXPECT_EQ(stateText(after), "review");
            EXPECT_EQ(after.reason, kIntake + " \u00B7 " + *c.appended);
            EXPECT_FALSE(after.destinationDirectory);
        }
    }
}

TEST_F(ArchiveAttachment, UnreadableSamplesLeaveTheItemAsItWas) {
    home.file("Documents/Rechnungen/2024-01-10 - GitHub - a.pdf");
    // Refuses the named file by its name, so the test also works for root, whom file modes do not
    // keep out.
    testing::CountingCalls calls({"2024-01-10 - GitHub - a.pdf"});
    support::ScopedSystemCalls refused(calls);
    const LibraryItem item = invoice();
    // The discovery does have a reason for unreadable samples, but it is not added to the item.
    expectUnchanged(attached(item, home.defaultRoots()), item);
}

}  // namespace
}  // namespace vaderuzuze
