// The review sheet's rules as tables: its first choice, the title of its
// main button, where the original goes, compression and what is enabled.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "coordinator_records.hpp"
#include "ui/filing/filing_review_rules.hpp"

namespace vaderuzuze {
namespace {

namespace rules = ui::filing_review;
using document_library::LibraryFilingProposal;
using document_library::LibraryItemState;
using support::FileURL;

// Checks the plain rules behind the review sheet without opening a window: each test builds a
// ReviewChoice, and where needed an item or ReviewFacts, and compares what the functions in
// ui::filing_review answer. The helpers dir and choice make the inputs, so that a table row names
// only what sets it apart. The tests share no state, but inside a test the steps can build on one
// another, because the item or the choice is changed in place. The tables run through EXPECT
// checks in a loop, so a wrong row is reported and the rows after it still run.
FileURL dir(const std::string& path) { return FileURL::fromPath(path, true); }

// Numbers the folders from zero, so choice(false, 2) is a move into Ziel0 and Ziel1 in that order.
// They are pushed straight into the list, past addDestination, which keeps the tables independent
// of its check for duplicates.
rules::ReviewChoice choice(bool retainSource, std::size_t folders, bool compress = false) {
    rules::ReviewChoice made;
    made.name = "2024-03-05 - Hetzner.pdf";
    made.retainSource = retainSource;
    made.compress = compress;
    for (std::size_t index = 0; index < folders; ++index)
        made.destinations.push_back(dir("/home/nutzer/Ziel" + std::to_string(index)));
    return made;
}

TEST(FilingReviewRules, TheFirstChoiceTakesTheProposalEvenWithoutFoldersThenTheProposedFolder) {
    auto item = testing::makeItem(LibraryItemState::ready);
    item.proposedName = "2024-03-05 - Hetzner.pdf";
    item.destinationDirectory = dir("/home/nutzer/Rechnungen");

    // No folders, a move, with compression. The item has a proposed folder as well, so this
    // separates "there is a proposal" from "the proposal names a folder".
    item.filingProposal = LibraryFilingProposal({}, false, true);
    rules::ReviewChoice first = rules::initialChoice(item);
    EXPECT_TRUE(first.destinations.empty()) << "an empty proposal wins over the proposed folder";
    EXPECT_FALSE(first.retainSource);
    EXPECT_TRUE(first.compress);
    EXPECT_EQ(first.name, "2024-03-05 - Hetzner.pdf");

    // Without a proposal the proposed folder is the only destination and the original is kept
    // uncompressed. Both switches are the opposite of the step before, so a value left over from
    // the proposal would show.
    item.filingProposal.reset();
    first = rules::initialChoice(item);
    EXPECT_EQ(first.destinations, std::vector{dir("/home/nutzer/Rechnungen")});
    EXPECT_TRUE(first.retainSource);
    EXPECT_FALSE(first.compress);

    item.destinationDirectory.reset();
    first = rules::initialChoice(item);
    EXPECT_TRUE(first.destinations.empty());
    EXPECT_TRUE(first.retainSource);
    EXPECT_FALSE(first.compress);
    EXPECT_EQ(rules::actionTitle(first), "Kopie erstellen");
}

TEST(FilingReviewRules, TitleOriginalAndCompressionFollowKeepOrMoveAndTheNumberOfFolders) {
    struct Case {
        bool keep;
        std::size_t folders;
        const char* title;
        // Position in the list of the folder that takes the original. It is empty when the
        // original stays or when a move has no folder yet, otherwise it is the last one: three
        // folders give 2.
        std::optional<std::size_t> original;
        // True where no copy would arise that could be compressed: a move into no folder or into
        // one.
        bool locked;
        bool compressed;  // with compression asked for
    };
    // Zero, one and two folders cover the changes of title and lock. The move into three shows
    // that the original follows the last folder and does not stay at index 1.
    const std::vector<Case> cases{
        {true, 0, "Kopie erstellen", std::nullopt, false, true},
        {true, 1, "Kopie erstellen", std::nullopt, false, true},
        {true, 2, "Kopien erstellen", std::nullopt, false, true},
        {false, 0, "Datei verschieben", std::nullopt, true, false},
        {false, 1, "Datei verschieben", 0, true, false},
        {false, 2, "Kopieren und verschieben", 1, false, true},
        {false, 3, "Kopieren und verschieben", 2, false, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE((each.keep ? "keep, " : "move, ") + std::to_string(each.folders));
        EXPECT_EQ(rules::actionTitle(choice(each.keep, each.folders)), each.title);
        EXPECT_EQ(rules::originalIndex(choice(each.keep, each.folders)), each.original);
        EXPECT_EQ(rules::compressionLocked(choice(each.keep, each.folders)), each.locked);
        // Compression is asked for here, so a false result comes from the lock alone. The next
        // check asks for none and must get none in each row.
        EXPECT_EQ(rules::effectiveCompression(choice(each.keep, each.folders, true)), each.compressed);
        EXPECT_FALSE(rules::effectiveCompression(choice(each.keep, each.folders, false)));
    }
}

TEST(FilingReviewRules, FoldersKeepTheirOrderNewOnesGoLastAndNoneTwice) {
    rules::ReviewChoice made = choice(false, 0);
    // Added as b, a, c, so a list that sorted itself would fail the check of the order below.
    EXPECT_TRUE(rules::addDestination(made, dir("/b")));
    EXPECT_TRUE(rules::addDestination(made, dir("/a")));
    EXPECT_TRUE(rules::addDestination(made, dir("/c")));
    // The same folder written another way is the same folder.
    EXPECT_FALSE(rules::addDestination(made, FileURL::fromPath("/a", false)));
    // The two dots cancel x, so this path leads to /a too.
    EXPECT_FALSE(rules::addDestination(made, dir("/x/../a")));
    EXPECT_EQ(made.destinations, (std::vector{dir("/b"), dir("/a"), dir("/c")}));
    EXPECT_EQ(rules::originalIndex(made), 2u);

    rules::removeDestination(made, dir("/c"));
    EXPECT_EQ(made.destinations, (std::vector{dir("/b"), dir("/a")}));
    EXPECT_EQ(rules::originalIndex(made), 1u) << "the original moves to the new last folder";
    rules::removeDestination(made, dir("/b"));
    EXPECT_EQ(made.destinations, std::vector{dir("/a")});
}

TEST(FilingReviewRules, TargetPathsShowTheNameAsTyped) {
    EXPECT_EQ(rules::targetPath(dir("/home/nutzer/Ziel"), "a b.PDF"), "/home/nutzer/Ziel/a b.PDF");
    // The root already ends in a slash, so none is added.
    EXPECT_EQ(rules::targetPath(dir("/"), "x.pdf"), "/x.pdf");
    // An empty name is no error here: the folder is shown with its closing slash.
    EXPECT_EQ(rules::targetPath(dir("/z"), ""), "/z/");
}

TEST(FilingReviewRules, EnablementFollowsOneTable) {
    using E = rules::Enablement;
    struct Case {
        const char* what;
        rules::ReviewFacts facts;
        rules::ReviewChoice chosen;
        // The flags go by position. In the rows below the third falls alone when the folder may
        // not be modified, the fourth for a move into one folder, the fifth without a watched
        // folder, and the sixth without a fingerprint or with an invalid name. Having no
        // destination takes the fifth and sixth together.
        E expected;
    };
    const rules::ReviewFacts idle;
    // Changes a copy of the idle facts, so a row states only its deviation and cannot influence
    // another row.
    auto with = [&idle](auto change) {
        rules::ReviewFacts facts = idle;
        change(facts);
        return facts;
    };
    // Busy alone turns everything off, but busy together with scanning turns nothing off. A
    // pending decision outweighs the scan again.
    const std::vector<Case> cases{
        {"idle, one folder", idle, choice(true, 1), E{true, true, true, true, true, true}},
        {"busy", with([](auto& f) { f.busy = true; }), choice(true, 1), E{false, false, false, false, false, false}},
        {"scanning", with([](auto& f) { f.busy = f.scanning = true; }), choice(true, 1),
         E{true, true, true, true, true, true}},
        {"pending decision while scanning", with([](auto& f) { f.busy = f.scanning = f.pendingDecision = true; }),
         choice(true, 1), E{false, false, false, false, false, false}},
        {"pending decision", with([](auto& f) { f.pendingDecision = true; }), choice(true, 1),
         E{false, false, false, false, false, false}},
        {"no folder yet", idle, choice(true, 0), E{true, true, true, true, false, false}},
        {"may not modify", with([](auto& f) { f.canModify = false; }), choice(true, 1),
         E{true, true, false, true, true, true}},
        {"move into one folder", idle, choice(false, 1), E{true, true, true, false, true, true}},
        {"move into two folders", idle, choice(false, 2), E{true, true, true, true, true, true}},
        {"no watched folder", with([](auto& f) { f.hasFolder = false; }), choice(true, 1),
         E{true, true, true, true, false, true}},
        {"no fingerprint", with([](auto& f) { f.hasFingerprint = false; }), choice(true, 1),
         E{true, true, true, true, true, false}},
        {"invalid name", with([](auto& f) { f.nameProblem = true; }), choice(true, 1),
         E{true, true, true, true, true, false}},
        // A filing began since the sheet opened: nothing more is chosen or
        // filed, whatever else holds.
        {"held by its operation", with([](auto& f) { f.heldByOperation = true; }), choice(true, 1),
         E{true, false, false, false, false, false}},
        {"held by its operation, busy", with([](auto& f) { f.heldByOperation = f.busy = true; }), choice(true, 1),
         E{false, false, false, false, false, false}},
    };
    for (const Case& each : cases) EXPECT_EQ(rules::enablement(each.chosen, each.facts), each.expected) << each.what;
}

TEST(FilingReviewRules, TheStatusShowsUnlessItIsTheIdleSummary) {
    const std::string summary = "3 zu pr\u00FCfen \u00B7 1 wartet \u00B7 \u00C4nderungen nur nach Freigabe";
    EXPECT_FALSE(rules::showsStatus(false, summary));
    // The text alone does not decide: the same summary is hidden or shown depending on the first
    // argument.
    EXPECT_TRUE(rules::showsStatus(true, summary));
    EXPECT_TRUE(rules::showsStatus(false, "Ablage nicht abgeschlossen: Zieldatei existiert bereits."));
    // The beginning of a summary is not yet the summary, so it shows, and so does an empty text.
    EXPECT_TRUE(rules::showsStatus(false, "3 zu pr\u00FCfen"));
    EXPECT_TRUE(rules::showsStatus(false, ""));
}

}  // namespace
}  // namespace vaderuzuze
