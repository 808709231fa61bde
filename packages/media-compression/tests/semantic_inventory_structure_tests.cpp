// The tagged structure text of the semantic inventory: a table over small
// tagged documents (each also a fuzz seed), parents written as paths,
// pages as indexes, the parent tree however it is split, the depth bound
// and the large budget at its exact edge.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_seed_corpus.hpp"

#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "media_compression_testing/tagged_structure_document.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using Failure = SemanticPDFInventory::Failure;

// Pages 3, 4, ... listed in the page tree as `pageOrder` says (default: as
// added); `bodies` follow the pages. With one page, the structure tree
// root is object 4.
struct Tagged {
    // The defaults fit one page, which takes object 3 and leaves 4 for the structure tree root.
    // With another page count the root moves, so the caller must pass a catalog entry to match:
    // two pages need /StructTreeRoot 5 0 R.
    Tagged(std::vector<std::string> objects = {}, std::string catalog = "/StructTreeRoot 4 0 R", int pageCount = 1)
        : bodies(std::move(objects)), catalogEntries(std::move(catalog)), pages(pageCount) {}

    // Entry i, counted from zero, becomes object 3 + pages + i; the references inside the bodies
    // are written to that rule.
    std::vector<std::string> bodies;
    std::string catalogEntries;
    int pages;
    std::string pageOrder;

    std::string bytes() const {
        PDFFixtureBuilder builder;
        for (int page = 0; page < pages; ++page)
            builder.addPage("/MediaBox [0 0 612 792] /StructParents " + std::to_string(page));
        for (const auto& body : bodies) builder.add(body);
        builder.setCatalogEntries(catalogEntries);
        if (!pageOrder.empty()) builder.setKids(pageOrder, pages);
        return builder.bytes();
    }
};

// The text, "absent", or the failure with its limit context.
std::string structureOf(const std::string& pdf) {
    const auto document = pdfmodel::Document::openBytes(pdf);
    if (!document) return "document cannot be opened";
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    try {
        return inventory.taggedStructure().value_or("absent");
    } catch (const Failure& failure) {
        // Both kinds of failure show their context here, which is what tells unknown
        // unindexed-structure-parent from the bare unknown of a parent tree that is no dictionary.
        const std::string context = inventory.limitContext() ? " " + *inventory.limitContext() : "";
        return (failure.failureCase() == Failure::Case::unknown ? "unknown" : "limit") + context;
    }
}

const std::string kRoot = "<< /Type /StructTreeRoot /K 5 0 R >>";

TEST(SemanticInventoryStructure, WritesTheTreeWithParentsAsPaths) {
    const media_compression::testing::GermanNumericLocale german;
    const std::string formData = "0 0 10 10 re f\n";
    const std::string heading = "K=r:0.0,P=root,Pg=page:0,S=n:H1";
    // Object 8, whose parent 6 is the second entry of the root's /K array and so reads root/K[1].
    // Its own kids, the number 1 and the marked-content dictionary, are joined by a comma, the
    // dictionary's keys in sorted order.
    const std::string paragraph = "K=r:1.0,MCID=r:2.0,Pg=page:0,Type=n:MCR,P=root/K[1],S=n:P";
    const std::string division = "K=" + paragraph + ",P=root,S=n:Div";
    // Repeats are judged by where they occur. The parent tree lists object 8 twice and writes it
    // twice, but an element met a second time through /K is a limit, reported with the path of the
    // second place. An element that comes back inside its own attribute is written as
    // cycle:root/K, while a plain dictionary that holds itself is a limit, and an array that holds
    // itself runs on until depth 33. A /P inside an attribute dictionary is an ordinary value, not
    // a parent path.
    const struct {
        const char* what;
        Tagged document;
        std::string expected;
    } rows[] = {
        {"no struct tree root", {{}, ""}, "absent"},
        {"struct tree root that is no dictionary", {{"[5 0 R]"}}, "absent"},
        {"a tree with its parent tree and role map",
         {{"<< /Type /StructTreeRoot /K [5 0 R 6 0 R] /ParentTree 7 0 R /RoleMap << /Rechnung /ABCDEF+Sect >> >>",
           "<< /S /H1 /P 4 0 R /Pg 3 0 R /K 0 >>", "<< /S /Div /P 4 0 R /K 8 0 R >>",
           "<< /Nums [0 [5 0 R 8 0 R 8 0 R]] >>",
           "<< /S /P /P 6 0 R /K [1 << /Type /MCR /Pg 3 0 R /MCID 2 >>] >>"}},
         "K=" + heading + "," + division + ",ParentTree=0=" + heading + "," + paragraph + "," + paragraph +
             ",RoleMap=Rechnung=n:ABCDEF+Sect,Type=n:StructTreeRoot"},
        {"an element listed twice",
         {{"<< /Type /StructTreeRoot /K [5 0 R 5 0 R] >>", "<< /S /P /P 4 0 R >>"}},
         "limit structure-element-reached-twice@root/K[1]"},
        {"a parent that cannot be reached from the root",
         {{kRoot, "<< /S /P /P 6 0 R >>", "<< /S /Sect /P 4 0 R >>"}}, "unknown unindexed-structure-parent"},
        {"a parent entry outside any element",
         {{kRoot, "<< /S /P /P 4 0 R /A << /O /Layout /P 6 0 R >> >>", "<< /Farbe 1 >>"}},
         "K=A=O=n:Layout,P=Farbe=r:1.0,P=root,S=n:P,Type=n:StructTreeRoot"},
        {"an object reference",
         {{kRoot, "<< /S /Figure /P 4 0 R /K << /Type /OBJR /Obj 6 0 R /Pg 3 0 R >> >>",
           "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length " + std::to_string(formData.size()) +
               " >>\nstream\n" + formData + "\nendstream"}},
         "K=K=Obj=obj:Form:BBox=r:0.0,r:0.0,r:10.0,r:10.0,Subtype=n:Form,Type=n:XObject:" +
             support::sha256Hex(formData) + ",Pg=page:0,Type=n:OBJR,P=root,S=n:Figure,Type=n:StructTreeRoot"},
        {"an element that holds itself through an attribute",
         {{kRoot, "<< /S /P /P 4 0 R /A << /O /Layout /Zurueck 5 0 R >> >>"}},
         "K=A=O=n:Layout,Zurueck=cycle:root/K,P=root,S=n:P,Type=n:StructTreeRoot"},
        {"a dictionary that holds itself",
         {{kRoot, "<< /S /P /P 4 0 R /ActualText (x) /Z 6 0 R >>", "<< /Selbst 6 0 R >>"}},
         "limit cycle:tagged-structure@K/Z/Selbst"},
        {"an indirect array that holds itself", {{kRoot, "<< /S /P /P 4 0 R /K 6 0 R >>", "[0 6 0 R]"}},
         "limit depth=33"},
        {"a parent tree that is no dictionary",
         {{"<< /Type /StructTreeRoot /K 5 0 R /ParentTree [0 5 0 R] >>", "<< /S /P /P 4 0 R >>"}}, "unknown"},
    };
    for (const auto& row : rows) {
        const std::string pdf = row.document.bytes();
        EXPECT_EQ(structureOf(pdf), row.expected) << row.what;
        testing::expectFuzzSeed(testing::seedName("structure", row.what), pdf);
    }
}

// An element whose kids are an array that holds the next array twice, 30
// levels down: 2^30 ways through, each one within the depth bound.
std::string arraysSharedSlotBySlot() {
    std::vector<std::string> bodies = {kRoot, "<< /S /P /P 4 0 R /K 6 0 R >>"};
    for (int level = 0; level < 30; ++level) {
        // Level 0 is object 6, so the array at a given level refers to object 7 + level. Level 29
        // is object 35 and ends the chain with two numbers.
        const std::string next = std::to_string(7 + level) + " 0 R";
        bodies.push_back(level == 29 ? "[0 1]" : "[" + next + " " + next + "]");
    }
    return Tagged{bodies}.bytes();
}

TEST(SemanticInventoryStructure, SharedArraysEndAtTheBudget) {
    // The limit reports the first node past 262,144. Shared arrays are thus counted again on each
    // way through, and the walk ends at the budget instead of after 2^30 leaves.
    EXPECT_EQ(structureOf(arraysSharedSlotBySlot()), "limit nodes=262145");
}

// Two sections with one paragraph each; `firstParent` and `secondParent`
// are what the paragraphs name as /P.
std::string twoSections(int firstParent, int secondParent) {
    // The root is object 4, the sections 5 and 6, their paragraphs 7 and 8. The sections' /K
    // entries stay fixed, so the arguments change what a paragraph claims as its parent but not
    // where it is reached.
    return Tagged{{"<< /Type /StructTreeRoot /K [5 0 R 6 0 R] >>", "<< /S /Sect /P 4 0 R /K 7 0 R >>",
                   "<< /S /Sect /P 4 0 R /K 8 0 R >>",
                   "<< /S /P /P " + std::to_string(firstParent) + " 0 R /K 0 >>",
                   "<< /S /P /P " + std::to_string(secondParent) + " 0 R /K 1 >>"}}
        .bytes();
}

TEST(SemanticInventoryStructure, AParentCountsByItsPlaceNotItsContents) {
    const media_compression::testing::GermanNumericLocale german;
    const std::string faithful = structureOf(twoSections(5, 6));
    EXPECT_EQ(faithful, "K=K=K=r:0.0,P=root/K[0],S=n:P,P=root,S=n:Sect,K=K=r:1.0,P=root/K[1],S=n:P,P=root,S=n:Sect,"
                        "Type=n:StructTreeRoot");
    // The paragraphs name each other's section: the same contents, other parents.
    EXPECT_NE(structureOf(twoSections(6, 5)), faithful);
}

TEST(SemanticInventoryStructure, PagesAreWrittenByTheirIndex) {
    const media_compression::testing::GermanNumericLocale german;
    // Pages 3 and 4, the root 5; the paragraph is on page 4.
    Tagged document{{"<< /Type /StructTreeRoot /K 6 0 R >>", "<< /S /P /P 5 0 R /Pg 4 0 R /K 0 >>"},
                    "/StructTreeRoot 5 0 R",
                    2};
    const std::string inOrder = structureOf(document.bytes());
    // Nothing but the order in the page tree differs between the two texts. The paragraph refers
    // to object 4 both times, which is index 1 in the added order and index 0 once /Kids lists it
    // first.
    document.pageOrder = "[4 0 R 3 0 R]";
    const std::string reordered = structureOf(document.bytes());
    EXPECT_EQ(inOrder, "K=K=r:0.0,P=root,Pg=page:1,S=n:P,Type=n:StructTreeRoot");
    EXPECT_EQ(reordered, "K=K=r:0.0,P=root,Pg=page:0,S=n:P,Type=n:StructTreeRoot");
}

TEST(SemanticInventoryStructure, AParentTreeSplitDifferentlyGivesTheSameText) {
    const media_compression::testing::GermanNumericLocale german;
    const std::string element = "<< /S /P /P 4 0 R /K 0 >>";
    const std::string flat =
        structureOf(Tagged{{"<< /Type /StructTreeRoot /K 5 0 R /ParentTree << /Nums [0 [5 0 R] 10 5 0 R] >> >>",
                            element}}
                        .bytes());
    // The leaf with key 10 comes before the nested node with key 0, so equal texts need the
    // entries ordered by key rather than as met. The /Limits entry must leave no trace in the text
    // either.
    const std::string split = structureOf(
        Tagged{{"<< /Type /StructTreeRoot /K 5 0 R /ParentTree 6 0 R >>", element,
                "<< /Kids [<< /Nums [10 5 0 R] >> 7 0 R] >>", "<< /Kids [<< /Limits [0 0] /Nums [0 [5 0 R]] >>] >>"}}
            .bytes());
    const std::string paragraph = "K=r:0.0,P=root,S=n:P";
    // Entries are joined by a bar. Key 0 holds an array of one element and key 10 the element
    // itself, and both read the same.
    EXPECT_EQ(flat, "K=" + paragraph + ",ParentTree=0=" + paragraph + "|10=" + paragraph + ",Type=n:StructTreeRoot");
    EXPECT_EQ(split, flat);
}

// A chain of `count` elements, each the only kid of the one before.
std::string chainOf(int count) {
    std::vector<std::string> bodies = {kRoot};
    for (int element = 1; element <= count; ++element) {
        // Element 1 is object 5 and its parent, object 4, is the root. For a count of 2, object 5
        // has /P 4 0 R and /K 6 0 R, and object 6 has /P 5 0 R and no /K.
        const int number = 4 + element;
        std::string body = "<< /S /Div /P " + std::to_string(number - 1) + " 0 R";
        if (element < count) body += " /K " + std::to_string(number + 1) + " 0 R";
        bodies.push_back(body + " >>");
    }
    return Tagged{bodies}.bytes();
}

TEST(SemanticInventoryStructure, EveryLevelOfTheTreeCountsTowardsTheDepth) {
    const media_compression::testing::GermanNumericLocale german;
    // The n-th element sits at depth n, its own values at n + 1.
    const std::string deepest = structureOf(chainOf(31));
    EXPECT_EQ(deepest.rfind("K=K=K=", 0), 0u) << deepest;
    std::string parentOfTheDeepest = "P=root";
    // The parent of element 31 is element 30, thirty /K steps below the root. No index appears
    // because each /K holds a single reference.
    for (int level = 1; level <= 30; ++level) parentOfTheDeepest += "/K";
    EXPECT_NE(deepest.find(parentOfTheDeepest + ",S=n:Div"), std::string::npos);
    // Depth 32 is the last one allowed: with 31 elements the deepest one's values sit there, and
    // with 32 they reach 33.
    EXPECT_EQ(structureOf(chainOf(32)), "limit depth=33");
}

TEST(SemanticInventoryStructure, TheWholeTreeSharesTheLargeBudget) {
    const media_compression::testing::GermanNumericLocale german;
    // 262,144 nodes: 43,689 elements need 262,140, one more needs 262,146.
    const std::string inside = structureOf(media_compression::testing::taggedDocumentWithParagraphs(43689));
    // By the figures above an element costs 6 nodes and the rest of the tree 6 more: 43,689 * 6 +
    // 6 = 262,140.
    EXPECT_EQ(inside.rfind("K=K=r:0.0,P=root,Pg=page:0,S=n:P,K=r:1.0,", 0), 0u) << inside.substr(0, 200);
    // These keys sort after K and ParentTree, so finding them shows that the text was written to
    // its end.
    EXPECT_NE(inside.find("ParentTreeNextKey=r:1.0,Type=n:StructTreeRoot"), std::string::npos);
    EXPECT_EQ(structureOf(media_compression::testing::taggedDocumentWithParagraphs(43690)), "limit nodes=262145");
}

}  // namespace
}  // namespace media_compression
