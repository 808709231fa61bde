// The named-destination inventory over small documents: one table of the
// edges of its rules and budgets, then the behaviours a table cannot show
// (identity over a qpdf rewrite, counters that never reset, cancellation).
#include <cstdio>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_seed_corpus.hpp"
#include <qpdf/QPDF.hh>

#include "media_compression/pdf_semantic_destination_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using Failure = PDFSemanticDestinationInventory::Failure;

// Pages are objects 3, 4 and 5; `extra` objects are numbered from 6 on.
struct Case {
    // Also the source of the fuzz seed's name, and its prefix "node budget" is tested below, so
    // rewording it has effects beyond the failure message. Two equal texts would share a seed
    // name.
    std::string what;
    // Raw PDF syntax placed in the catalog, so a row can hold entries the rules must reject.
    std::string catalogEntries;
    // The index fixes the object number: extra[0] is 6 0 R, extra[1] is 7 0 R. Inserting a body
    // shifts the references to those after it.
    std::vector<std::string> extra;
    std::string expected;  // the inventory's text, or "limit" / "unknown"
    // Goes to object 3 alone. Pages 4 and 5 stay plain.
    std::string firstPageEntries = {};
};

std::string documentBytes(const Case& c) {
    // Objects are numbered in the order they are added, so the three pages must come before the
    // extra bodies for the hand-written references to hold.
    PDFFixtureBuilder builder;
    builder.addPage("/MediaBox [0 0 612 792] " + c.firstPageEntries);
    builder.addPage();
    builder.addPage();
    for (const auto& body : c.extra) builder.add(body);
    builder.setCatalogEntries(c.catalogEntries);
    return builder.bytes();
}

// Turns a Failure into a word the table can compare. Other exceptions, a cancellation among them,
// pass through and are not mistaken for a result.
std::string outcome(PDFSemanticDestinationInventory& inventory) {
    try {
        return inventory.inventory();
    } catch (const Failure& failure) {
        return failure.failureCase() == Failure::Case::limit ? "limit" : "unknown";
    }
}

std::string outcomeOf(const std::string& bytes) {
    const auto document = pdfmodel::Document::openBytes(bytes);
    // This text equals no expectation in the table, so a broken fixture fails its row instead of
    // passing as "unknown".
    if (!document) return "document cannot be opened";
    PDFSemanticDestinationInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    return outcome(inventory);
}

// The root may be an inline dictionary, which leaves object 6 to the first kid, or a reference
// such as "6 0 R", which makes object 6 the root itself.
std::string tree(const std::string& root) { return "/Names << /Dests " + root + " >>"; }

// A name tree whose root (object 6) has `levels` nested Kids below it; the
// deepest one is the leaf.
Case nestedKids(int levels, std::string expected) {
    // With 2 levels, object 6 has Kids [7 0 R], object 7 has Kids [8 0 R], and object 8 is the
    // leaf. Each node sees the single key A, so Limits of (A) (A) are right at every depth.
    Case c{std::to_string(levels) + " nested Kids", tree("6 0 R"), {}, std::move(expected)};
    for (int level = 0; level < levels; ++level) {
        std::string node = "<< /Kids [" + std::to_string(7 + level) + " 0 R]";
        // A root carries no Limits, but each node below it needs them, or the result would be
        // "unknown" before the depth counts.
        if (level > 0) node += " /Limits [(A) (A)]";
        c.extra.push_back(node + " >>");
    }
    c.extra.push_back("<< /Names [(A) [3 0 R /Fit]] /Limits [(A) (A)] >>");
    return c;
}

// Zero padding makes byte order equal to numeric order: k0009 comes before k0010, while k9 would
// follow k10 and break the ascending order the tree needs. The numbers used here stay below
// 10,000.
std::string fourDigits(int number) {
    char text[8];
    std::snprintf(text, sizeof text, "%04d", number);
    return text;
}

// A name tree of `count` nodes: the root (object 6) and count - 1 leaves.
Case manyTreeNodes(int count, std::string expected) {
    // For 4,097 nodes there are 4,096 leaves, objects 7 to 4,102, with keys k0000 to k4095.
    Case c{std::to_string(count) + " tree nodes", tree("6 0 R"), {}, std::move(expected)};
    std::string kids;
    for (int leaf = 0; leaf < count - 1; ++leaf) {
        const std::string key = "(k" + fourDigits(leaf) + ")";
        kids += std::to_string(7 + leaf) + " 0 R ";
        c.extra.push_back("<< /Names [" + key + " [0 /Fit]] /Limits [" + key + " " + key + "] >>");
    }
    // The root's Kids are complete only after the loop, yet it must be object 6, since the leaves
    // were numbered from 7 on. Hence the insertion at the front.
    c.extra.insert(c.extra.begin(), "<< /Kids [" + kids + "] >>");
    return c;
}

// 2,046 remote destinations cost 1 + 2 x 2,046 = 4,093 nodes; `last` adds
// the rest.
Case nodeBudget(const std::string& last, std::string expected) {
    // The two rows built from this differ in a dictionary wrapped around the last destination. The
    // bare array still fits and the wrapped one does not, so the budget's edge lies between them.
    std::string entries;
    for (int index = 0; index < 2046; ++index) entries += "/d" + fourDigits(index) + " [0 /Fit] ";
    return {"node budget with last " + last, "/Dests << " + entries + "/z " + last + " >>", {}, std::move(expected)};
}

// Keys appear as the hex of their bytes, 49 6e 74 72 6f for Intro, so separators such as '=' or
// '|' inside a name cannot blur the text.
const std::string kIntro = "raw:496e74726f";

// Page numbers in the text count from 0, so 4 0 R is page:1. Operands are written as i: for whole
// numbers, r: for other reals and null for an absent one; 792.0 therefore equals 792 and gives
// i:792, while 1e+19 does not fit an integer and stays r:.
std::vector<Case> cases() {
    // The expected word tells two kinds of refusal apart. "unknown" stands for a broken rule, such
    // as unsorted keys, wrong Limits or a wrong number of operands. "limit" stands for a walk that
    // does not end within its bounds, which covers cycles too: A defined as B and B as A is a
    // "limit".
    std::vector<Case> all = {
        {"no Dests and no Names", "", {}, "values:"},
        {"legacy Dests", "/Dests << /Intro [3 0 R /Fit] >>", {}, "values:" + kIntro + "=page:0:Fit"},
        {"root without Limits", tree("<< /Names [(Intro) [4 0 R /FitH 700]] >>"), {},
         "values:" + kIntro + "=page:1:FitH:i:700"},
        {"legacy and tree merged in key order",
         "/Dests << /B [5 0 R /Fit] >> " + tree("<< /Names [(A) [3 0 R /Fit] (C) [4 0 R /FitB]] >>"), {},
         "values:raw:41=page:0:Fit|raw:42=page:2:Fit|raw:43=page:1:FitB"},
        {"name in Dests and string in the tree", "/Dests << /Intro [3 0 R /Fit] >> " +
             tree("<< /Names [(Intro) [4 0 R /Fit]] >>"), {}, "unknown"},
        {"empty leaf", tree("<< /Names [] >>"), {}, "unknown"},
        {"odd leaf", tree("<< /Names [(A) [3 0 R /Fit] (B)] >>"), {}, "unknown"},
        {"equal keys", tree("<< /Names [(A) [3 0 R /Fit] (A) [4 0 R /Fit]] >>"), {}, "unknown"},
        {"descending keys", tree("<< /Names [(B) [3 0 R /Fit] (A) [4 0 R /Fit]] >>"), {}, "unknown"},
        {"leaf key that is a name", tree("<< /Names [/A [3 0 R /Fit]] >>"), {}, "unknown"},
        {"Names and Kids together", tree("<< /Names [(A) [3 0 R /Fit]] /Kids [6 0 R] >>"),
         {"<< /Names [(B) [3 0 R /Fit]] /Limits [(B) (B)] >>"}, "unknown"},
        {"kid with Limits", tree("<< /Kids [6 0 R] >>"), {"<< /Names [(A) [3 0 R /Fit]] /Limits [(A) (A)] >>"},
         "values:raw:41=page:0:Fit"},
        {"kid without Limits", tree("<< /Kids [6 0 R] >>"), {"<< /Names [(A) [3 0 R /Fit]] >>"}, "unknown"},
        {"kid whose Limits differ from its keys", tree("<< /Kids [6 0 R] >>"),
         {"<< /Names [(A) [3 0 R /Fit]] /Limits [(A) (B)] >>"}, "unknown"},
        {"grandkid whose Limits differ from its keys", tree("<< /Kids [6 0 R] >>"),
         {"<< /Kids [7 0 R] /Limits [(A) (A)] >>", "<< /Names [(A) [3 0 R /Fit]] /Limits [(0) (A)] >>"},
         "unknown"},
        {"kids out of order", tree("<< /Kids [6 0 R 7 0 R] >>"),
         {"<< /Names [(B) [3 0 R /Fit]] /Limits [(B) (B)] >>", "<< /Names [(A) [3 0 R /Fit]] /Limits [(A) (A)] >>"},
         "unknown"},
        {"kid pointing back to its parent", tree("6 0 R"),
         {"<< /Kids [7 0 R] >>", "<< /Kids [6 0 R] /Limits [(A) (A)] >>"}, "limit"},
        {"name defined as an undefined name", "/Dests << /A /Nowhere >>", {}, "unknown"},
        {"A defined as B and B as A", "/Dests << /A /B /B /A >>", {}, "limit"},
        {"name defined as a string naming a tree entry and a dictionary",
         "/Dests << /A (B) >> " + tree("<< /Names [(B) << /D [4 0 R /Fit] >>] >>"), {},
         "values:raw:41=page:1:Fit|raw:42=page:1:Fit"},
        {"dictionary without D", "/Dests << /A << /S /GoTo >> >>", {}, "unknown"},
        {"XYZ with integers", "/Dests << /A [3 0 R /XYZ 0 792 0] >>", {}, "values:raw:41=page:0:XYZ:i:0:i:792:i:0"},
        {"XYZ with whole reals", "/Dests << /A [3 0 R /XYZ 0.0 792.0 0.0] >>", {},
         "values:raw:41=page:0:XYZ:i:0:i:792:i:0"},
        {"XYZ with a half and null", "/Dests << /A [3 0 R /XYZ 0 792.5 null] >>", {},
         "values:raw:41=page:0:XYZ:i:0:r:792.5:null"},
        {"reals beyond integers", "/Dests << /A [3 0 R /XYZ -0.0 -0.25 10000000000000000000.0] >>", {},
         "values:raw:41=page:0:XYZ:i:0:r:-0.25:r:1e+19"},
        {"FitR", "/Dests << /A [5 0 R /FitR 1 2 3 4] >>", {}, "values:raw:41=page:2:FitR:i:1:i:2:i:3:i:4"},
        {"Fit with an operand", "/Dests << /A [3 0 R /Fit 1] >>", {}, "unknown"},
        {"FitR with three operands", "/Dests << /A [3 0 R /FitR 1 2 3] >>", {}, "unknown"},
        {"unknown fit", "/Dests << /A [3 0 R /Fill] >>", {}, "unknown"},
        {"coordinate that is a name", "/Dests << /A [3 0 R /FitH /Top] >>", {}, "unknown"},
        {"remote page", "/Dests << /A [3 /Fit] >>", {}, "values:raw:41=remote-page:3:Fit"},
        {"negative remote page", "/Dests << /A [-1 /Fit] >>", {}, "unknown"},
        {"real page number", "/Dests << /A [1.0 /Fit] >>", {}, "unknown"},
        {"copy of a page dictionary", "/Dests << /A [6 0 R /Fit] >>",
         {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}, "unknown"},
        {"UserUnit 2", "/Dests << /A [3 0 R /Fit] >>", {}, "values:raw:41=page:0:Fit", "/UserUnit 2"},
        {"UserUnit 0", "/Dests << /A [3 0 R /Fit] >>", {}, "unknown", "/UserUnit 0"},
        {"UserUnit -1", "/Dests << /A [3 0 R /Fit] >>", {}, "unknown", "/UserUnit -1"},
        {"UserUnit string", "/Dests << /A [3 0 R /Fit] >>", {}, "unknown", "/UserUnit (2)"},
        {"UserUnit on another page only", "/Dests << /A [4 0 R /Fit] >>", {}, "values:raw:41=page:1:Fit",
         "/UserUnit 0"},
        {"name with invalid UTF-8", "/Dests << /A#FF [3 0 R /Fit] >>", {}, "values:raw:41efbfbd=page:0:Fit"},
        {"two names equal after the UTF-8 repair", "/Dests << /A#FE [3 0 R /Fit] /A#FF [4 0 R /Fit] >>", {},
         "unknown"},
        {"repaired name and its string in the tree",
         "/Dests << /A#FF [3 0 R /Fit] >> " + tree("<< /Names [<41EFBFBD> [4 0 R /Fit]] >>"), {}, "unknown"},
        {"Dests that is no dictionary", "/Dests [3 0 R /Fit]", {}, "unknown"},
        {"tree root that is no dictionary", tree("[(A) [3 0 R /Fit]]"), {}, "unknown"},
        nestedKids(32, "values:raw:41=page:0:Fit"),
        nestedKids(33, "limit"),
        manyTreeNodes(4097, "limit"),
        nodeBudget("[0 /FitH 5]", "values:"),  // the text is checked by prefix below
        nodeBudget("<< /D [0 /FitH 5] >>", "limit"),
    };
    // Names and strings share one key space, compared after the UTF-8 repair: both A#FE and A#FF
    // become 41 ef bf bd, and that clash makes the whole inventory "unknown". UserUnit matters for
    // the page a destination points to: 0 on the first page is no obstacle when the target is the
    // second.
    return all;
}

TEST(SemanticDestinationInventory, ResolvesNamedDestinationsWithinItsRules) {
    for (const auto& c : cases()) {
        const std::string result = outcomeOf(documentBytes(c));
        // The row without destinations also expects "values:", but as its exact text, so the name
        // decides and not the expectation alone. The budget row expecting "limit" falls through to
        // the exact comparison.
        if (c.expected == "values:" && c.what.rfind("node budget", 0) == 0)
            EXPECT_TRUE(result.rfind("values:raw:", 0) == 0) << c.what << ": " << result.substr(0, 200);
        else
            EXPECT_EQ(result, c.expected) << c.what;
    }
}

// The documents of the behaviours below.
const Case kUnitsCase{"units and coordinates", "/Dests << /A [3 0 R /XYZ 0 792.5 null] /B [4 0 R /Fit] /C [7 /FitV 2] >>",
                      {}, "", "/UserUnit 2.5"};
// Object 6 is an array holding the string (Intro), object 7 a dictionary whose D is the name
// /Intro. Both lead to the second page through the catalog's entry.
const Case kValuesCase{"destination values", "/Dests << /Intro [4 0 R /Fit] >>", {"[(Intro)]", "<< /D /Intro >>"}, ""};
// Chosen for many polls: the target is the last page, so the page search passes all three, XYZ
// brings three coordinates, and /B resolves the same chain once more.
const Case kCancelledCase{"cancelled", "/Dests << /A [5 0 R /XYZ 1 2 3] /B /A >>", {}, ""};

Case sevenHundredRemoteDestinations() {
    std::string entries;
    for (int index = 0; index < 700; ++index) entries += "/d" + fourDigits(index) + " [0 /Fit] ";
    return {"700 remote destinations", "/Dests << " + entries + ">>", {}, ""};
}

// Declared ahead because the seed test needs the bytes, while the definition stands beside the
// test that explains it.
std::string renumberedFixture();

TEST(SemanticDestinationInventory, FixturesAreFuzzSeeds) {
    std::vector<Case> all = cases();
    // Rows of the table join by themselves; documents built outside it have to be named here, or
    // they get no seed check.
    all.insert(all.end(), {kUnitsCase, kValuesCase, kCancelledCase, sevenHundredRemoteDestinations()});
    for (const auto& c : all) testing::expectFuzzSeed(testing::seedName("destinations", c.what), documentBytes(c));
    testing::expectFuzzSeed("destinations-renumbered.pdf", renumberedFixture());
}

// Records what the inventory hands its canonicalizer.
class RecordingCanonicalizer final : public PDFDestinationCanonicalizer {
public:
    std::string canonical(const PDFResolvedDestination& destination) override {
        seen.push_back(destination);
        // The size is taken after the push, so the first result is #1. The number in the
        // inventory's text then points to seen[number - 1].
        return "#" + std::to_string(seen.size());
    }
    // Copies, so they can be examined after the call that handed them over.
    std::vector<PDFResolvedDestination> seen;
};

TEST(SemanticDestinationInventory, HandsEachResolvedDestinationToTheCanonicalizer) {
    const auto document = pdfmodel::Document::openBytes(documentBytes(kUnitsCase));
    ASSERT_TRUE(document);
    // Declared before the inventory that is given it, so it is destroyed after it.
    RecordingCanonicalizer recorder;
    PDFSemanticDestinationInventory inventory(*document, PDFCompressionCancellationContext::disabled(), recorder);
    // The hex keys 41, 42 and 43 are A, B and C, handed over in key order. The default text is
    // fully replaced by the recorder's.
    EXPECT_EQ(inventory.inventory(), "values:raw:41=#1|raw:42=#2|raw:43=#3");
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(recorder.seen[0].target, "page:0");
    // Taken from the first page's /UserUnit 2.5. The unit travels beside the target and is not
    // multiplied into the coordinates: 792.5 below is the number as written.
    EXPECT_EQ(recorder.seen[0].userUnit, 2.5);
    ASSERT_EQ(recorder.seen[0].coordinates.size(), 3u);
    EXPECT_EQ(recorder.seen[0].coordinates[1].value, 792.5);
    // A null operand keeps its place but has no value, which is different from a coordinate of 0.
    EXPECT_FALSE(recorder.seen[0].coordinates[2].value.has_value());
    EXPECT_EQ(recorder.seen[1].userUnit, 1.0);  // a page without UserUnit
    EXPECT_EQ(recorder.seen[2].target, "remote-page:7");
    // The page lies in another document, so there is no page here to read a unit from, and the
    // default 1.0 must not be assumed.
    EXPECT_FALSE(recorder.seen[2].userUnit.has_value());
    EXPECT_EQ(recorder.seen[2].canonical(), "remote-page:7:FitV:i:2");
}

TEST(SemanticDestinationInventory, CanonicalResolvesOneDestinationValue) {
    const auto document = pdfmodel::Document::openBytes(documentBytes(kValuesCase));
    ASSERT_TRUE(document);
    // Fetches an object by number with generation 0, as the fixture builder numbers them.
    const auto value = [&](int number) {
        return pdfmodel::PdfObj(document->qpdf().getObjectByID(number, 0));
    };
    PDFSemanticDestinationInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    // The walk goes from the dictionary's D to the name /Intro, then to [4 0 R /Fit], the second
    // page.
    EXPECT_EQ(inventory.canonical(value(7), 0), "page:1:Fit");
    // Intro is defined as a name in the legacy dictionary, and the string form finds it just the
    // same.
    EXPECT_EQ(inventory.canonical(*value(6).at(0), 0), "page:1:Fit");  // the string (Intro)
    EXPECT_THROW(inventory.canonical(value(3), 0), Failure);            // a page is no destination
}

std::string rewrittenWithObjectStreams(const std::string& bytes, support::testing::TemporaryFolder& folder) {
    {
        // The inner block ends with fclose, which flushes the buffered bytes; qpdf would otherwise
        // read an incomplete file.
        std::FILE* file = std::fopen((folder / "original.pdf").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    // Runs the qpdf command-line tool, which must be installed where the tests run. Both paths are
    // quoted for the shell.
    support::testing::commandOutput("qpdf --object-streams=generate --recompress-flate " +
                                    support::testing::shellQuoted(folder / "original.pdf") + " " +
                                    support::testing::shellQuoted(folder / "rewritten.pdf"));
    // The path points into the caller's folder, which has to outlive every use of it.
    return folder / "rewritten.pdf";
}

// Pages written after the destinations' objects, so that qpdf's rewrite
// renumbers them.
std::string renumberedFixture() {
    PDFFixtureBuilder builder;
    // The tree's root becomes object 3, the array after it 4, the leaves 5 and 6, and the pages 7,
    // 8 and 9. The references are written by hand, so the order of these calls must stay.
    builder.add("<< /Kids [5 0 R 6 0 R] >>");
    builder.add("[7 0 R /XYZ 72 791.5 null]");
    // Kapitel is defined as the name /Intro, so an entry of the tree resolves through the legacy
    // dictionary.
    builder.add("<< /Names [(Anhang) << /D [8 0 R /FitR 0 0 306.25 396] >> (Kapitel) /Intro] "
                "/Limits [(Anhang) (Kapitel)] >>");
    builder.add("<< /Names [(Schluss) [9 0 R /FitBH 100.125]] /Limits [(Schluss) (Schluss)] >>");
    builder.addPage("/MediaBox [0 0 612 792] /UserUnit 2");
    builder.addPage();
    builder.addPage();
    // Intro refers to the indirect array in object 4, which adds one more number the rewrite may
    // change. Extern is a remote page and contains no reference.
    builder.setCatalogEntries("/Dests << /Intro 4 0 R /Extern [12 /Fit] >> /Names << /Dests 3 0 R >>");
    return builder.bytes();
}

TEST(SemanticDestinationInventory, TextDoesNotDependOnObjectNumbers) {
    const std::string original = renumberedFixture();

    support::testing::TemporaryFolder folder;
    const auto first = pdfmodel::Document::openBytes(original);
    // The folder is declared before this document, so the file is still there while the document
    // is in use.
    const auto second = pdfmodel::Document::open(rewrittenWithObjectStreams(original, folder));
    ASSERT_TRUE(first && second);
    // Without this guard a rewrite that kept the numbers would let the test pass and prove
    // nothing.
    ASSERT_NE(first->page(0).referenceText(), second->page(0).referenceText()) << "the rewrite kept the numbers";
    RecordingCanonicalizer firstUnits;
    RecordingCanonicalizer secondUnits;
    const std::string text =
        PDFSemanticDestinationInventory(*first, PDFCompressionCancellationContext::disabled()).inventory();
    // Entries from both sources are sorted by key bytes: Anhang 41, Extern 45, Intro 49, Kapitel
    // 4b, Schluss 53. Kapitel repeats Intro's value.
    EXPECT_EQ(text,
              "values:raw:416e68616e67=page:1:FitR:i:0:i:0:r:306.25:i:396|raw:45787465726e=remote-page:12:Fit|"
              "raw:496e74726f=page:0:XYZ:i:72:r:791.5:null|raw:4b61706974656c=page:0:XYZ:i:72:r:791.5:null|"
              "raw:5363686c757373=page:2:FitBH:r:100.125");
    EXPECT_EQ(PDFSemanticDestinationInventory(*second, PDFCompressionCancellationContext::disabled()).inventory(),
              text);
    // The default text does not show user units, so a second pass with recorders compares them.
    // Each pass has its own inventory and thus a full budget.
    PDFSemanticDestinationInventory(*first, PDFCompressionCancellationContext::disabled(), firstUnits).inventory();
    PDFSemanticDestinationInventory(*second, PDFCompressionCancellationContext::disabled(), secondUnits).inventory();
    // Asserted because the loop indexes both lists with one counter.
    ASSERT_EQ(firstUnits.seen.size(), secondUnits.seen.size());
    for (std::size_t index = 0; index < firstUnits.seen.size(); ++index)
        EXPECT_EQ(firstUnits.seen[index].userUnit, secondUnits.seen[index].userUnit) << index;
}

TEST(SemanticDestinationInventory, BudgetIsSpentOverEveryCallOfAnInstance) {
    // 700 remote destinations: 1 node for the dictionary, then 1,400 per
    // inventory (the definitions are collected once).
    const auto document = pdfmodel::Document::openBytes(documentBytes(sevenHundredRemoteDestinations()));
    ASSERT_TRUE(document);
    PDFSemanticDestinationInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    const std::string first = outcome(inventory);
    EXPECT_EQ(first.rfind("values:raw:", 0), 0u);
    // The second call repeats the resolving but not the collecting: 1 + 2 x 1,400 = 2,801, still
    // within the budget, with the same text.
    EXPECT_EQ(outcome(inventory), first);     // 2,801 nodes
    EXPECT_EQ(outcome(inventory), "limit");  // 4,201
    // The count belongs to the instance and not to the document, so a new one starts from zero on
    // the same document.
    PDFSemanticDestinationInventory fresh(*document, PDFCompressionCancellationContext::disabled());
    EXPECT_EQ(outcome(fresh), first);
}

TEST(SemanticDestinationInventory, CancellationEscapesAsTheCancellationError) {
    const auto document = pdfmodel::Document::openBytes(documentBytes(kCancelledCase));
    ASSERT_TRUE(document);
    {
        std::stop_source stop;
        stop.request_stop();
        support::CancellationScope scope(stop.get_token());
        // currentTask() has to be called while the scope exists, since the scope provides the
        // token it picks up.
        PDFSemanticDestinationInventory inventory(*document, PDFCompressionCancellationContext::currentTask());
        EXPECT_THROW(inventory.inventory(), support::CancellationError);
        // The single-value entry point must poll as well, and must not turn the cancellation into
        // a Failure.
        EXPECT_THROW(inventory.canonical(pdfmodel::PdfObj(QPDFObjectHandle::newName("/A")), 0),
                     support::CancellationError);
    }
    // A cancellation that arrives at any later poll (inside the definitions,
    // a value, the page search or a coordinate) ends the walk the same way.
    int polls = 0;
    // The incremented count is positive, so the condition is false each time: this run counts the
    // polls without cancelling.
    PDFSemanticDestinationInventory uncancelled(*document, PDFCompressionCancellationContext([&] { return ++polls < 0; }));
    EXPECT_EQ(uncancelled.inventory(), "values:raw:41=page:2:XYZ:i:1:i:2:i:3|raw:42=page:2:XYZ:i:1:i:2:i:3");
    // Copied because the callback works on `polls` by reference and the loop below resets it.
    const int allPolls = polls;
    EXPECT_GE(allPolls, 19);  // each entry, node, target, page examined and coordinate
    // With pollsBefore at k, the first k polls answer false and the next one cancels. The range
    // runs from a stop at the first poll to one at the very last, so each polling point is hit
    // once.
    for (int pollsBefore = 0; pollsBefore < allPolls; ++pollsBefore) {
        polls = 0;
        // A new instance for each round, since one that had already collected its definitions
        // would poll fewer times and the last rounds would finish uncancelled.
        PDFSemanticDestinationInventory inventory(
            *document, PDFCompressionCancellationContext([&] { return ++polls > pollsBefore; }));
        EXPECT_THROW(inventory.inventory(), support::CancellationError) << pollsBefore;
    }
}

}  // namespace
}  // namespace media_compression
