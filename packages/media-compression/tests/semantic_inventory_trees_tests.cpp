// Name trees, number trees and the associated files of XObjects in the
// semantic inventory: one table per operation over small documents (every
// one also a fuzz seed), and the independence of how a tree is split.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_seed_corpus.hpp"

#include <qpdf/QPDF.hh>

#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using Failure = SemanticPDFInventory::Failure;

// One page (object 3) with `pageEntries`; `bodies` are objects 4, 5, ...
struct Fixture {
    // The defaults let a row leave out what it does not need: {} is a document with one plain page
    // and no extra objects.
    Fixture(std::string catalog = {}, std::string page = {}, std::vector<std::string> objects = {})
        : catalogEntries(std::move(catalog)), pageEntries(std::move(page)), bodies(std::move(objects)) {}

    std::string catalogEntries;
    std::string pageEntries;  // empty: a media box alone
    // The position decides the object number: bodies[0] is object 4, bodies[1] is object 5.
    // References in the other strings depend on this order.
    std::vector<std::string> bodies;

    std::string bytes() const {
        PDFFixtureBuilder builder;
        // The page is added before the bodies so that it becomes object 3. Page entries that are
        // given replace the default completely, so they must name a media box themselves.
        builder.addPage(pageEntries.empty() ? "/MediaBox [0 0 612 792]" : pageEntries);
        for (const auto& body : bodies) builder.add(body);
        builder.setCatalogEntries(catalogEntries);
        return builder.bytes();
    }
};

// What an operation gives: its text, or "limit <context>" / "unknown".
std::string outcome(SemanticPDFInventory& inventory, const std::function<std::string()>& operation) {
    // Failures become text so that a row can expect a failure in the same column as a result.
    try {
        return operation();
    } catch (const Failure& failure) {
        if (failure.failureCase() == Failure::Case::unknown) return "unknown";
        return "limit " + inventory.limitContext().value_or("(no context)");
    }
}

// The operations that need an argument have it fixed here: the parent tree is read from the first
// body, the attachments from the first page.
enum class Operation { otherNameTrees, parentTreeOfObject4, resourceAttachmentsOfPage0 };

// Each call opens its own document and inventory, so no budget, index or failure context carries
// over from one row to the next.
std::string outcomeOf(const std::string& pdf, Operation operation) {
    const auto document = pdfmodel::Document::openBytes(pdf);
    // No row expects this text, so a fixture that cannot be opened is never mistaken for an
    // expected "unknown" or an empty result.
    if (!document) return "document cannot be opened";
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    return outcome(inventory, [&] {
        switch (operation) {
        case Operation::otherNameTrees: return inventory.otherNameTrees();
        case Operation::parentTreeOfObject4:
            // Inside the tagged structure, which sets the large budget.
            inventory.reset(SemanticPDFInventory::Budget::large);
            return inventory.parentTree(pdfmodel::PdfObj(document->qpdf().getObjectByID(4, 0)), 0);
        case Operation::resourceAttachmentsOfPage0: return inventory.resourceAttachments(0);
        }
        // Every enumerator returns above; this covers the path after the switch. It is a
        // std::string because all returns of a lambda with a deduced type must agree.
        return std::string("unreached");
    });
}

// The description labels a failure and is also used to form the seed's name, so rewording it
// changes that name.
struct Row {
    const char* what;
    Fixture fixture;
    std::string expected;
};

void expectRows(const char* seedPrefix, Operation operation, const std::vector<Row>& rows) {
    // Held for the whole table: German number format has a decimal comma, while the expected texts
    // have a point, as in r:1.0.
    const media_compression::testing::GermanNumericLocale german;
    for (const auto& row : rows) {
        // Built once, so the bytes that are checked are the same ones that are compared as a seed.
        const std::string pdf = row.fixture.bytes();
        EXPECT_EQ(outcomeOf(pdf, operation), row.expected) << row.what;
        testing::expectFuzzSeed(testing::seedName(seedPrefix, row.what), pdf);
    }
}

const std::string kScript = "<< /S /JavaScript /JS (a) >>";
// Dictionary entries come sorted by key and joined by commas, so JS stands before S although it is
// written after it. The prefix s: marks a string and n: a name.
const std::string kScriptText = "JS=s:a,S=n:JavaScript";

TEST(SemanticInventoryTrees, OtherNameTreesListEveryCategoryButDestinations) {
    // Entries read category:hexkey=value, joined by a bar: key AB gives 4142. A Names entry of the
    // wrong type counts as no trees, but a category of the wrong type is unknown. Where a node has
    // both Names and Kids, the kids are not read, so the broken kid does no harm. Objects 4 and 5
    // pointing at each other end as a cycle.
    expectRows("name-trees", Operation::otherNameTrees,
               {
                   {"no names", {}, ""},
                   {"names that is no dictionary", {"/Names [(a) 4 0 R]", {}, {kScript}}, ""},
                   {"only dests", {"/Names << /Dests << /Names [(a) [3 0 R /Fit]] >> >>"}, ""},
                   {"string key 41 42",
                    {"/Names << /JavaScript << /Names [(AB) 4 0 R] >> >>", {}, {kScript}},
                    "JavaScript:4142=" + kScriptText},
                   {"the same key as a name", {"/Names << /JavaScript << /Names [/AB 4 0 R] >> >>", {}, {kScript}},
                    "unknown"},
                   {"names array of three elements",
                    {"/Names << /JavaScript << /Names [(A) 4 0 R (B)] >> >>", {}, {kScript}}, "unknown"},
                   {"categories sorted, dests left out, bytes beyond ascii",
                    {"/Names << /JavaScript << /Names [(b) 4 0 R] >> /Dests << /Names [(a) [3 0 R /Fit]] >> "
                     "/EmbeddedFiles << /Names [<00FF> (x)] >> >>",
                     {},
                     {kScript}},
                    "EmbeddedFiles:00ff=s:x|JavaScript:62=" + kScriptText},
                   {"names before kids in one node",
                    {"/Names << /JavaScript << /Names [(a) 1] /Kids [(kein Knoten)] >> >>"}, "JavaScript:61=r:1.0"},
                   {"empty names and kids", {"/Names << /JavaScript << /Names [] >> /AP << /Kids [] >> >>"}, ""},
                   {"category that is no dictionary", {"/Names << /JavaScript [(a) 4 0 R] >>", {}, {kScript}},
                    "unknown"},
                   {"node with neither names nor kids", {"/Names << /JavaScript << /Limits [(a) (b)] >> >>"},
                    "unknown"},
                   {"kid that is no dictionary", {"/Names << /JavaScript << /Kids [(a)] >> >>"}, "unknown"},
                   {"kid pointing back to the root",
                    {"/Names << /JavaScript 4 0 R >>", {}, {"<< /Kids [5 0 R] >>", "<< /Kids [4 0 R] >>"}},
                    "limit cycle"},
               });
}

TEST(SemanticInventoryTrees, ANameTreeSplitDifferentlyGivesTheSameText) {
    const media_compression::testing::GermanNumericLocale german;
    // The scripts are objects 4, 5 and 6 in each of the three documents, so the references to them
    // can stay the same.
    const std::vector<std::string> scripts = {"<< /S /JavaScript /JS (eins) >>", "<< /S /JavaScript /JS (zwei) >>",
                                              "<< /S /JavaScript /JS (drei) >>"};
    const std::string oneLeaf = Fixture{"/Names << /JavaScript << /Names [(a) 4 0 R (b) 5 0 R (c) 6 0 R] >> >>",
                                        {},
                                        scripts}
                                    .bytes();
    // The tree nodes are appended after the scripts, as objects 7 to 9, which leaves the scripts'
    // numbers alone.
    std::vector<std::string> split = scripts;
    split.push_back("<< /Limits [(a) (b)] /Names [(b) 5 0 R (a) 4 0 R] >>");  // 7, keys out of order
    split.push_back("<< /Kids [9 0 R] >>");                                   // 8
    split.push_back("<< /Names [(c) 6 0 R] >>");                              // 9
    // With node 8 listed before 7, and b before a inside 7, the file gives the keys as c, b, a.
    // The expected text can only come from sorting.
    const std::string twoLevels = Fixture{"/Names << /JavaScript << /Kids [8 0 R 7 0 R] >> >>", {}, split}.bytes();
    // The counter-check: the same keys and shape with one script changed must give another text,
    // otherwise the equalities would prove nothing about the values.
    std::vector<std::string> changed = scripts;
    changed[2] = "<< /S /JavaScript /JS (vier) >>";
    const std::string otherScript =
        Fixture{"/Names << /JavaScript << /Names [(a) 4 0 R (b) 5 0 R (c) 6 0 R] >> >>", {}, changed}.bytes();

    const std::string expected = "JavaScript:61=JS=s:eins,S=n:JavaScript|JavaScript:62=JS=s:zwei,S=n:JavaScript|"
                                 "JavaScript:63=JS=s:drei,S=n:JavaScript";
    EXPECT_EQ(outcomeOf(oneLeaf, Operation::otherNameTrees), expected);
    EXPECT_EQ(outcomeOf(twoLevels, Operation::otherNameTrees), expected);
    EXPECT_NE(outcomeOf(otherScript, Operation::otherNameTrees), expected);
}

TEST(SemanticInventoryTrees, ParentTreeFlattensANumberTreeSortedAsText) {
    // Keys sort as characters, not as numbers: 10 comes before 2 because "1" is below "2", and -1
    // comes before 0. In the values, page 3 0 R becomes page:0, its index counted from zero, and
    // array elements are joined by commas. A key must be an integer: 1.0 is unknown although its
    // value is whole.
    expectRows("number-trees", Operation::parentTreeOfObject4,
               {
                   {"keys 2 and 10", {"", {}, {"<< /Nums [2 (zwei) 10 (zehn)] >>"}}, "10=s:zehn|2=s:zwei"},
                   {"keys 2 and 10 split over kids",
                    {"", {}, {"<< /Kids [5 0 R 6 0 R] >>", "<< /Nums [10 (zehn)] >>", "<< /Kids [<< /Nums [2 (zwei)] >>] >>"}},
                    "10=s:zehn|2=s:zwei"},
                   {"values by the structure grammar",
                    {"", {}, {"<< /Nums [-1 /ABCDEF+Helvetica 0 3 0 R 1 [3 0 R 7]] >>"}},
                    "-1=n:ABCDEF+Helvetica|0=page:0|1=page:0,r:7.0"},
                   {"real key", {"", {}, {"<< /Nums [1.0 (x)] >>"}}, "unknown"},
                   {"odd nums", {"", {}, {"<< /Nums [1 (x) 2] >>"}}, "unknown"},
                   {"tree that is no dictionary", {"", {}, {"[0 (x)]"}}, "unknown"},
                   {"node with neither nums nor kids", {"", {}, {"<< /Limits [0 1] >>"}}, "unknown"},
                   {"kid that is no dictionary", {"", {}, {"<< /Kids [1] >>"}}, "unknown"},
                   {"kid pointing back to the root", {"", {}, {"<< /Kids [5 0 R] >>", "<< /Kids [4 0 R] >>"}},
                    "limit cycle"},
               });
}

const std::string kFileSpecification = "<< /Type /Filespec /F (rechnung.xml) /AFRelationship /Source >>";
// Sorted by key like the script text, so Type moves from first to last.
const std::string kFileSpecificationText = "AFRelationship=n:Source,F=s:rechnung.xml,Type=n:Filespec";
// An /AF array holding that one file specification.
const std::string kAttachmentsText = "[{" + kFileSpecificationText + "}]";

// Returns the whole stream object as text, because the fixture adds its bodies as they stand. The
// stream has no data, which matches the length 0.
std::string form(const std::string& entries) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] " + entries + " /Length 0 >>\nstream\n\nendstream";
}

TEST(SemanticInventoryTrees, ResourceAttachmentsNameEachXObjectThatCarriesFiles) {
    // The image expects to be object 4 with its file specification right behind it as object 5.
    // The row that needs other numbers writes its own image.
    const std::string image =
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/AF [5 0 R] /Length 1 >>\nstream\n\x80\nendstream";
    // Each entry has the name of the XObject carrying the files, without the form around it. Two
    // forms sharing one resource dictionary list its image twice: meeting a dictionary again on
    // another branch is no cycle. Meeting it again on the way down is one, as when a form uses the
    // resources of the page that draws it.
    expectRows("attachments", Operation::resourceAttachmentsOfPage0,
               {
                   {"page without resources", {}, ""},
                   {"image with af",
                    {"", "/MediaBox [0 0 612 792] /Resources << /XObject << /Im1 4 0 R >> >>", {image, kFileSpecification}},
                    "Im1=" + kAttachmentsText},
                   {"form with af inside another form",
                    {"",
                     "/MediaBox [0 0 612 792] /Resources << /XObject << /Aussen 4 0 R >> >>",
                     {form("/Resources << /XObject << /Innen 5 0 R >> >>"), form("/AF [6 0 R]"), kFileSpecification}},
                    "Innen=" + kAttachmentsText},
                   {"af on both levels",
                    {"",
                     "/MediaBox [0 0 612 792] /Resources << /XObject << /Aussen 4 0 R >> >>",
                     {form("/AF [6 0 R] /Resources << /XObject << /Innen 5 0 R >> >>"), form("/AF [6 0 R]"),
                      kFileSpecification}},
                    "Aussen=" + kAttachmentsText + "|Innen=" + kAttachmentsText},
                   {"two forms sharing one resource dictionary",
                    {"",
                     "/MediaBox [0 0 612 792] /Resources << /XObject << /A 4 0 R /B 5 0 R >> >>",
                     {form("/Resources 6 0 R"), form("/Resources 6 0 R"), "<< /XObject << /Im 7 0 R >> >>",
                      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8 /AF [8 0 R] /Length 1 >>\nstream\n\x80\nendstream",
                      kFileSpecification}},
                    "Im=" + kAttachmentsText + "|Im=" + kAttachmentsText},
                   {"xobject that is no stream",
                    {"", "/MediaBox [0 0 612 792] /Resources << /XObject << /X 4 0 R >> >>", {"<< /AF [] >>"}},
                    "unknown"},
                   {"form holding itself",
                    {"",
                     "/MediaBox [0 0 612 792] /Resources << /XObject << /F 4 0 R >> >>",
                     {form("/Resources << /XObject << /Selbst 4 0 R >> >>")}},
                    "limit cycle"},
                   {"form using its page's resources",
                    {"", "/MediaBox [0 0 612 792] /Resources 5 0 R", {form("/Resources 5 0 R"), "<< /XObject << /F 4 0 R >> >>"}},
                    "limit cycle"},
                   {"resources that are no dictionary", {"", "/MediaBox [0 0 612 792] /Resources 5"},
                    "limit resource-inheritance"},
               });
}

TEST(SemanticInventoryTrees, ResourceAttachmentsFollowInheritedResources) {
    const media_compression::testing::GermanNumericLocale german;
    // The fixture type puts its page directly under the root of the page tree, so this document
    // with a node in between is built by hand.
    PDFFixtureBuilder builder;
    // The page (3) under an inner page-tree node (4) that holds the resources.
    builder.add("<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] >>");
    // The resources stand on this node alone; the page has none, so the form can be found just by
    // going up to the parent.
    builder.add("<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 /Resources << /XObject << /Fm 5 0 R >> >> >>");
    builder.addStream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /AF [6 0 R] /Length 0 >>", "");
    builder.add(kFileSpecification);
    // The root must point to the inner node instead of the page. The count is of pages, not of
    // kids, and is 1 either way.
    builder.setKids("[4 0 R]", 1);
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    ASSERT_TRUE(document);
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    EXPECT_EQ(outcome(inventory, [&] { return inventory.resourceAttachments(0); }), "Fm=" + kAttachmentsText);
    // The document has one page, so index 1 is out of range and gives unknown instead of an empty
    // text.
    EXPECT_EQ(outcome(inventory, [&] { return inventory.resourceAttachments(1); }), "unknown");
}

}  // namespace
}  // namespace media_compression
