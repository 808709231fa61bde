// The comparison row's rules as tables over the pure functions: what an
// item files into, how it is described, why it is blocked and what the
// status line says in which colour.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "document_library/library_item.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "ui/filing/filing_comparison_rules.hpp"

namespace vaderuzuze {
namespace {

namespace rules = ui::filing_comparison;
using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;

// The target key test later expects these directories to come back as the plain paths "/a" and
// "/b", with no trailing slash.
support::FileURL dir(const std::string& path) { return support::FileURL::fromPath(path, true); }

// Its values are arbitrary but fixed. What the blocking test needs is that an item has a
// fingerprint at all, so it can reset it and see the item blocked.
file_renaming::RenameFingerprint someFingerprint() {
    return file_renaming::RenameFingerprint{12, std::string(64, 'a'), "1:2"};
}

// With its defaults the item has a valid PDF name, a fingerprint and the ready state, so a test
// sets only what its rule looks at. The ids are random on each call, so no expected text may
// contain one. Passing a destinationDirectory with std::nullopt as proposal builds the fallback
// case, where that folder is the single destination.
LibraryItem item(std::optional<LibraryFilingProposal> proposal,
                 std::optional<support::FileURL> destinationDirectory = std::nullopt,
                 std::string name = "2024-03-05 - Hetzner.pdf") {
    LibraryItem made(support::UUID::random(), support::UUID::random(),
                     support::FileURL::fromPath("/home/nutzer/Eingang/scan.pdf"), "stamp-1", someFingerprint(),
                     std::move(name), destinationDirectory, "Rechnung", LibraryItemState::ready);
    // The proposal is not among the constructor arguments above, so it is set on the finished
    // item. An empty optional leaves the item without one, which the rules treat differently from
    // a proposal with no folders.
    made.filingProposal = std::move(proposal);
    return made;
}

// The order of folders matters: when the original is moved, the last one receives it and those
// before it receive copies.
LibraryFilingProposal proposal(std::vector<std::string> folders, bool retain, bool optIn) {
    std::vector<support::FileURL> urls;
    for (const auto& folder : folders) urls.push_back(dir(folder));
    return LibraryFilingProposal(urls, retain, optIn);
}

TEST(FilingComparisonRules, TheEdgeCasesOfProposalRetentionAndCompression) {
    struct Case {
        const char* what;
        LibraryItem item;
        std::size_t destinations;
        bool keeps;
        bool compression;
        std::string description;
        std::vector<std::string> captions;
    };
    // Compression needs both the opt-in and at least one copy. Moving into "/a" leaves no copy, so
    // it is false despite the opt-in; moving into three makes two copies, so it is true; keeping
    // the original with two folders also makes two. A single destination yields one empty caption,
    // not an empty list, so there is a caption for each destination. The destinationDirectory
    // counts only when there is no proposal: the last row has one with no folders and ends at 0
    // destinations although "/a" is set.
    const std::vector<Case> cases{
        {"no proposal, no folder", item(std::nullopt), 0, true, false, "Vorschlag unvollst\u00E4ndig", {}},
        {"no proposal, a folder", item(std::nullopt, dir("/a")), 1, true, false,
         "Kopie erstellen \u00B7 Original behalten", {""}},
        {"move into one with the opt-in", item(proposal({"/a"}, false, true)), 1, false, false,
         "Original verschieben", {""}},
        {"move into three", item(proposal({"/a", "/b", "/c"}, false, false)), 3, false, false,
         "Kopien erstellen und Original verschieben",
         {"Kopie hier erstellen:", "Kopie hier erstellen:", "Original hierhin verschieben:"}},
        {"move into three with the opt-in", item(proposal({"/a", "/b", "/c"}, false, true)), 3, false, true,
         "Kopien erstellen und Original verschieben \u00B7 Komprimierung der Kopien pr\u00FCfen",
         {"Kopie hier erstellen:", "Kopie hier erstellen:", "Original hierhin verschieben:"}},
        {"keep two with the opt-in", item(proposal({"/a", "/b"}, true, true)), 2, true, true,
         "Kopie erstellen \u00B7 Original behalten \u00B7 Komprimierung pr\u00FCfen",
         {"Kopie hier erstellen:", "Kopie hier erstellen:"}},
        {"a proposal without folders beats the proposed folder", item(proposal({}, true, false), dir("/a")), 0,
         true, false, "Vorschlag unvollst\u00E4ndig", {}},
    };
    for (const Case& row : cases) {
        // All rows run through the same five checks, so the trace is what tells a failure's row.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rules::destinations(row.item).size(), row.destinations);
        EXPECT_EQ(rules::keepsSource(row.item), row.keeps);
        EXPECT_EQ(rules::compression(row.item), row.compression);
        EXPECT_EQ(rules::operationDescription(row.item), row.description);
        EXPECT_EQ(rules::destinationCaptions(row.item), row.captions);
    }
}

TEST(FilingComparisonRules, TheCompressionStoredWithAChangedRetention) {
    // Switching to move keeps the opt-in only where copies remain.
    EXPECT_FALSE(rules::compressionForRetention(item(std::nullopt, dir("/a")), false));
    // The second argument is the new retention. With one folder, switching to move turns the only
    // copy into the move itself, so the opt-in is dropped.
    EXPECT_FALSE(rules::compressionForRetention(item(proposal({"/a"}, true, true)), false));
    // Of the two folders the last takes the original and "/a" still gets a copy, so the opt-in has
    // something to act on.
    EXPECT_TRUE(rules::compressionForRetention(item(proposal({"/a", "/b"}, true, true)), false));
    // The stored opt-in is what carries over here: compression() is false for this single move,
    // yet keeping the original makes it a copy and the opt-in takes effect.
    EXPECT_TRUE(rules::compressionForRetention(item(proposal({"/a"}, false, true)), true));
    EXPECT_FALSE(rules::compressionForRetention(item(proposal({"/a"}, false, false)), true));
}

TEST(FilingComparisonRules, TheTargetKeyChangesWithWhatTheCheckReads) {
    const LibraryItem base = item(proposal({"/a", "/b"}, false, false));
    // The key joins name, stamp, retention flag and then the destination paths with newlines.
    EXPECT_EQ(rules::targetKey(base), "2024-03-05 - Hetzner.pdf\nstamp-1\nfalse\n/a\n/b");
    // Without a proposal the source counts as kept, hence "true", and with no folder no path line
    // follows.
    EXPECT_EQ(rules::targetKey(item(std::nullopt)), "2024-03-05 - Hetzner.pdf\nstamp-1\ntrue");

    // Each variant is a copy of base with one change, so a differing key can only come from that
    // change.
    LibraryItem renamed = base;
    renamed.proposedName = "andere.pdf";
    LibraryItem restamped = base;
    restamped.stamp = "stamp-2";
    LibraryItem kept = base;
    kept.filingProposal->retainSource = true;
    LibraryItem reordered = base;
    // The same folders in another order are another filing, because the last one gets the moved
    // original.
    std::swap(reordered.filingProposal->destinations[0], reordered.filingProposal->destinations[1]);
    for (const LibraryItem* changed : {&renamed, &restamped, &kept, &reordered})
        EXPECT_NE(rules::targetKey(*changed), rules::targetKey(base));

    // What the check does not read leaves the key alone.
    LibraryItem reasoned = base;
    reasoned.reason = "anders";
    reasoned.filingProposal->compressionOptIn = true;
    EXPECT_EQ(rules::targetKey(reasoned), rules::targetKey(base));
}

// The facts start with every check failing. Clearing them one at a time brings up the next reason,
// which proves the order: source access, destination, file name, fingerprint, protection, running
// check, target problem. A new check needs its own step at its place in this sequence.
TEST(FilingComparisonRules, TheFirstFailingCheckBlocksInItsOrder) {
    const LibraryItem moving = item(proposal({"/a"}, false, false));
    LibraryItem badName = moving;
    badName.proposedName = "Rechnung";
    LibraryItem unread = moving;
    unread.fingerprint.reset();

    rules::RowFacts everything;  // every check at once
    everything.canReadContent = false;
    everything.canModify = false;
    everything.checkingTarget = true;
    everything.targetProblem = "Zielordner ist nicht verf\u00FCgbar. Bitte einen vorhandenen Ordner w\u00E4hlen.";

    rules::RowFacts facts = everything;
    EXPECT_EQ(rules::blockedReason(moving, facts), "Quelle ist pausiert oder ausgeschlossen");
    facts.canReadContent = true;
    EXPECT_EQ(rules::blockedReason(item(std::nullopt), facts),
              "Ablageort noch nicht eindeutig \u00B7 bitte erg\u00E4nzen");
    EXPECT_EQ(rules::blockedReason(badName, facts),
              "Kein g\u00FCltiger PDF-Dateiname. Korrektur: \u201ERechnung.pdf\u201C");
    EXPECT_EQ(rules::blockedReason(unread, facts), "Datei muss erneut eingelesen werden");
    EXPECT_EQ(rules::blockedReason(moving, facts), "Original ist gesch\u00FCtzt \u00B7 bitte Kopie w\u00E4hlen");
    // Without a proposal the protection never blocks.
    EXPECT_EQ(rules::blockedReason(item(std::nullopt, dir("/a")), facts), "Ziel wird gepr\u00FCft\u2026");
    facts.canModify = true;
    // The stored target problem is still set here, but a running check is reported ahead of it.
    EXPECT_EQ(rules::blockedReason(moving, facts), "Ziel wird gepr\u00FCft\u2026");
    facts.checkingTarget = false;
    EXPECT_EQ(rules::blockedReason(moving, facts), everything.targetProblem);
    facts.targetProblem.reset();
    // An empty optional, not an empty string, means nothing blocks.
    EXPECT_EQ(rules::blockedReason(moving, facts), std::nullopt);
}

TEST(FilingComparisonRules, TheStatusLineAndItsColour) {
    const LibraryItem moving = item(proposal({"/a"}, false, false));
    const std::string taken = "Zieldatei existiert bereits. Bitte Namen oder Zielordner \u00E4ndern.";
    const std::string failure = "Ablage nicht abgeschlossen: Technischer Fehler bei der Ablage.";
    struct Case {
        const char* what;
        LibraryItem item;
        rules::RowFacts facts;
        std::string text;
        bool orange;
    };
    rules::RowFacts checked;
    checked.checkingTarget = false;
    // Default facts already describe a running target check, which is why the settled variants
    // have to clear checkingTarget first.
    rules::RowFacts checking;
    rules::RowFacts pendingOverAll = checked;
    pendingOverAll.pendingDecision = true;
    pendingOverAll.filingError = failure;
    pendingOverAll.targetProblem = taken;
    rules::RowFacts failed = checked;
    failed.filingError = failure;
    rules::RowFacts problem = checked;
    problem.targetProblem = taken;
    // A later check runs, the earlier problem still colours its text.
    rules::RowFacts recheckingAfterProblem = problem;
    recheckingAfterProblem.checkingTarget = true;
    // Text and colour come from different facts here: the protection supplies the words while the
    // target problem supplies the orange.
    rules::RowFacts protectedWithProblem = problem;
    protectedWithProblem.canModify = false;
    // Blank is a single space, never an empty string. An item without destinations stays blank
    // even while checking, although blockedReason has a text for it.
    const std::vector<Case> cases{
        {"ready", moving, checked, " ", false},
        {"first check", moving, checking, "Ziel wird gepr\u00FCft\u2026", false},
        {"pending decision wins", moving, pendingOverAll, "Ablage wird gepr\u00FCft\u2026", false},
        {"stored filing error", moving, failed, failure, true},
        {"target problem", moving, problem, taken, true},
        {"colour follows the problem", moving, recheckingAfterProblem, "Ziel wird gepr\u00FCft\u2026", true},
        {"earlier check words it", moving, protectedWithProblem,
         "Original ist gesch\u00FCtzt \u00B7 bitte Kopie w\u00E4hlen", true},
        {"no destinations: blank", item(std::nullopt), checking, " ", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const rules::DecisionStatus status = rules::decisionStatus(row.item, row.facts);
        EXPECT_EQ(status.text, row.text);
        EXPECT_EQ(status.orange, row.orange);
    }
}

TEST(FilingComparisonRules, TheHelpTextTrimsSpacesAndTabsOnly) {
    struct Case {
        std::string status;
        std::string help;
    };
    // Trimming touches only the ends and also takes the no-break space and the em space. Newlines
    // stay, both between words and at the ends, as the last row shows.
    const std::vector<Case> cases{
        {" ", ""},
        {"\t Ziel wird gepr\u00FCft\u2026 \t", "Ziel wird gepr\u00FCft\u2026"},
        {"\u00A0Zieldatei existiert", "Zieldatei existiert"},
        {"\u2003erste\nzweite ", "erste\nzweite"},
        {"\nZeile\n", "\nZeile\n"},
    };
    for (const Case& row : cases) EXPECT_EQ(rules::statusHelpText(row.status), row.help) << row.status;
}

}  // namespace
}  // namespace vaderuzuze
