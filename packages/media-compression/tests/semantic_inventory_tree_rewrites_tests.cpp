// Name trees, the parent tree, associated files and the tagged structure
// text do not depend on how a document is written: the all-features
// document, one with every tree feature, and the shared invoices give the
// same texts after qpdf writes them again, with object streams and without.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_seed_corpus.hpp"

#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/all_features_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support_testing/files.hpp"
#include "shared_invoices.hpp"

namespace media_compression {
namespace {

namespace fs = std::filesystem;
using media_compression::testing::flateCompressed;
using media_compression::testing::PDFFixtureBuilder;
using Failure = SemanticPDFInventory::Failure;

// Runs one inventory operation and turns a thrown Failure into plain text, so a result and a
// failure can be compared as strings alike. The inventory passed in must be the one the operation
// uses, because the limit's context is read from it after the throw. Exceptions of other types
// pass through and fail the test.
std::string outcome(SemanticPDFInventory& inventory, const std::function<std::string()>& operation) {
    try {
        return operation();
    } catch (const Failure& failure) {
        // Unknown is told apart first; every other failure case is reported as a limit together
        // with its context.
        if (failure.failureCase() == Failure::Case::unknown) return "unknown";
        return "limit " + inventory.limitContext().value_or("(no context)");
    }
}

// The four operations' outcomes, labelled; empty when the document cannot be opened.
std::vector<std::string> treeTexts(const std::string& pdf) {
    // The document is declared before the inventory that refers to it, so it is also destroyed
    // after it.
    const auto document = pdfmodel::Document::openBytes(pdf);
    if (!document) return {};
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    std::vector<std::string> texts;
    // The order of the entries is fixed, since the tests below index them: names at 0, structure
    // at 1, parent tree at 2, then page n at 3 + n.
    texts.push_back("names: " + outcome(inventory, [&] { return inventory.otherNameTrees(); }));
    texts.push_back("structure: " + outcome(inventory, [&] { return inventory.taggedStructure().value_or("absent"); }));
    texts.push_back("parent tree: " + outcome(inventory, [&]() -> std::string {
                        // A missing structure root or a missing ParentTree is a normal result,
                        // "absent", not a failure.
                        const auto root = document->catalog().get("StructTreeRoot");
                        const auto tree = root ? root->get("ParentTree") : std::nullopt;
                        if (!tree) return "absent";
                        // As inside the structure text: its elements' parents are paths.
                        inventory.reset(SemanticPDFInventory::Budget::large);
                        // The paths must be indexed before the parent tree is read, because its
                        // values are structure elements and their text comes from this index.
                        inventory.indexStructurePaths(*root);
                        return inventory.parentTree(*tree, 1);
                    }));
    // One entry per page, so a rewrite that lost or gained a page would already differ in the
    // length of the list.
    for (std::size_t page = 0; page < document->pageCount(); ++page)
        texts.push_back("attachments " + std::to_string(page) + ": " +
                        outcome(inventory, [&] { return inventory.resourceAttachments(page); }));
    return texts;
}

// Every tree feature at once: JavaScript and EmbeddedFiles trees split over
// Kids, an AF on a form nested in another form, and a tagged structure with
// object references to a link and to a form and a parent tree over Kids.
std::string treeFeaturesDocument() {
    // The builder numbers objects in the order they are added, from 3 on. The trailing numbers are
    // what the "N 0 R" references rely on: inserting an object in the middle shifts every later
    // one and breaks the references to them.
    PDFFixtureBuilder builder;
    builder.addPage("/MediaBox [0 0 612 792] /StructParents 0 /Resources 5 0 R /Contents 6 0 R /Annots [7 0 R]");  // 3
    builder.addPage("/MediaBox [0 0 612 792] /StructParents 1 /Resources << /XObject << /Bild 10 0 R >> >>");  // 4
    builder.add("<< /XObject << /Aussen 8 0 R >> /ProcSet [/PDF] >>");                                     // 5
    // Object 5 names the outer form alone. The inner form can be reached just by descending into
    // object 8.
    builder.addStreamWithLength("/Filter /FlateDecode",
                                flateCompressed("/P << /MCID 0 >> BDC /Aussen Do EMC\n"));  // 6
    // StructParent 2 is the key under which the parent tree (object 18) leads back to the link's
    // structure element 15.
    builder.add("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /StructParent 2 /A << /S /URI /URI "
                "(https://example.org/) >> >>");  // 7
    // The outer form carries no AF itself, so the text of page 0 has to start with the inner
    // form's name, Innen.
    builder.addStreamWithLength("/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /XObject << /Innen 9 "
                                "0 R >> >>",
                                "/Innen Do\n");  // 8
    builder.addStreamWithLength("/Type /XObject /Subtype /Form /BBox [0 0 20 20] /AF [12 0 R]",
                                "0 0 20 20 re f\n");  // 9
    // A single grey pixel: the byte 0x80, compressed. The image gives page 1 an attachment that
    // needs no descent.
    builder.addStreamWithLength("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                "/BitsPerComponent 8 /AF [12 0 R] /Filter /FlateDecode",
                                flateCompressed(std::string(1, '\x80')));  // 10
    // In a PDF name #2F stands for a slash, so the subtype reads text/xml.
    builder.addStreamWithLength("/Type /EmbeddedFile /Subtype /text#2Fxml",
                                "<Rechnung/>");  // 11
    // One file specification serves four places: the inner form, the image, the EmbeddedFiles tree
    // and the catalog's AF.
    builder.add("<< /Type /Filespec /F (rechnung.xml) /UF (rechnung.xml) /AFRelationship /Alternative /EF << /F 11 0 R "
                ">> >>");  // 12
    // ParentTreeNextKey is one more than the highest key in use, 2. The role map gives the element
    // type of object 14 a standard meaning.
    builder.add("<< /Type /StructTreeRoot /K [14 0 R 15 0 R] /ParentTree 16 0 R /ParentTreeNextKey 3 "
                "/RoleMap << /Rechnung /Sect >> >>");  // 13
    // The two kids are of different kinds: marked content 0 of page 3, and an object reference to
    // form 8. The second one produces the "Obj=obj:Form:" checked below.
    builder.add("<< /S /Rechnung /P 13 0 R /K [<< /Type /MCR /Pg 3 0 R /MCID 0 >> << /Type /OBJR /Obj 8 0 R /Pg 3 "
                "0 R >>] /A << /O /Layout /BBox [0 0 50 50] >> >>");  // 14
    // Here K is a single dictionary instead of an array, and the page stands on the element
    // instead of on the object reference.
    builder.add("<< /S /Link /P 13 0 R /Pg 3 0 R /K << /Type /OBJR /Obj 7 0 R >> /Alt (Verweis) >>");  // 15
    builder.add("<< /Kids [17 0 R 18 0 R] >>");                                                 // 16
    // The value for a page is an array indexed by MCID: entry 0 is element 14, which holds MCID 0.
    builder.add("<< /Limits [0 0] /Nums [0 [14 0 R]] >>");                                      // 17
    // The value for a single annotation is the element itself, without an array.
    builder.add("<< /Limits [2 2] /Nums [2 15 0 R] >>");                                        // 18
    // The doubled backslashes leave \( and \) in the PDF string, which reads as this.print();
    builder.add("<< /S /JavaScript /JS (this.print\\(\\);) >>");                                 // 19
    builder.add("<< /Kids [21 0 R 22 0 R] >>");                                                 // 20
    // Limits gives the first and last key of a leaf; with one key both are the same.
    builder.add("<< /Limits [(Drucken) (Drucken)] /Names [(Drucken) 19 0 R] >>");               // 21
    // This script stands directly in the leaf, while the other leaf refers to object 19, so both
    // ways of holding a value are covered.
    builder.add("<< /Limits [(Start) (Start)] /Names [(Start) << /S /JavaScript /JS (1;) >>] >>");  // 22
    builder.setCatalogEntries("/StructTreeRoot 13 0 R /MarkInfo << /Marked true >> /Names << /JavaScript 20 0 R "
                              "/EmbeddedFiles << /Kids [<< /Limits [(rechnung.xml) (rechnung.xml)] /Names "
                              "[(rechnung.xml) 12 0 R] >>] >> /Dests << /Names [(a) [3 0 R /Fit]] >> >> /AF [12 0 R]");
    return builder.bytes();
}

struct Written {
    const char* how;
    std::string pdf;
};

// The first entry is the unchanged input. Comparing it too shows that reading the same bytes twice
// gives the same texts, before a difference is put down to qpdf.
std::vector<Written> writings(const std::string& pdf) {
    return {{"as made", pdf},
            {"qpdf with object streams", testing::rewrittenByQpdf(pdf, true)},
            {"qpdf without object streams", testing::rewrittenByQpdf(pdf, false)}};
}

// True when one single text has both the label at its very start and the part somewhere in it. A
// part found under another label does not count.
bool anyStartsWith(const std::vector<std::string>& texts, const std::string& prefix, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
        return text.rfind(prefix, 0) == 0 && text.find(part) != std::string::npos;
    });
}

TEST(SemanticInventoryTreeRewrites, FixturesKeepTheirTextsWhenQpdfWritesThemAgain) {
    const media_compression::testing::GermanNumericLocale german;
    for (const auto& [name, pdf] : {std::pair<std::string, std::string>{"all features", testing::allFeaturesDocument()},
                                    {"tree features", treeFeaturesDocument()}}) {
        const auto original = treeTexts(pdf);
        // Documents that cannot be opened give empty lists, which would compare equal to each
        // other, so an empty original has to stop the test.
        ASSERT_FALSE(original.empty()) << name;
        for (const auto& written : writings(pdf)) EXPECT_EQ(treeTexts(written.pdf), original) << name << ", " << written.how;
        // No failure passes as agreement, and the trees are really there.
        for (const auto& text : original) {
            EXPECT_EQ(text.find(": limit"), std::string::npos) << name << ": " << text;
            EXPECT_EQ(text.find(": unknown"), std::string::npos) << name << ": " << text;
        }
        // Keys are written as hexadecimal bytes: 72656368 is "rech", the start of rechnung.xml.
        EXPECT_TRUE(anyStartsWith(original, "names: ", "EmbeddedFiles:72656368")) << name;
        EXPECT_TRUE(anyStartsWith(original, "structure: ", "P=root")) << name;
        // The structure text contains the parent tree as well, so the tree is checked both there
        // and as the separate text below.
        EXPECT_TRUE(anyStartsWith(original, "structure: ", "ParentTree=0=")) << name;
        EXPECT_TRUE(anyStartsWith(original, "parent tree: ", "0=")) << name;
    }
    const auto features = treeTexts(treeFeaturesDocument());
    // 447275636b656e is the key Drucken. The script's parentheses appear without their PDF
    // escapes.
    EXPECT_TRUE(anyStartsWith(features, "names: ", "JavaScript:447275636b656e=JS=s:this.print();")) << features[0];
    EXPECT_TRUE(anyStartsWith(features, "structure: ", "Obj=obj:Form:")) << features[1];
    EXPECT_TRUE(anyStartsWith(features, "attachments 0: Innen=", "rechnung.xml")) << features[3];
    EXPECT_TRUE(anyStartsWith(features, "attachments 1: Bild=", "rechnung.xml")) << features[4];
    testing::expectFuzzSeed("semantic-tree-features.pdf", treeFeaturesDocument());
}

TEST(SemanticInventoryTreeRewrites, InvoicesKeepTheirTextsWhenQpdfWritesThemAgain) {
    const media_compression::testing::GermanNumericLocale german;
    const auto folder = testing::sharedInvoiceFolder();
    // Without the shared folder the test is skipped, but a folder that is there and holds no PDF
    // fails below.
    if (!folder) GTEST_SKIP() << "shared/fixtures/invoices not found beside " << VZ_REPOSITORY_ROOT;
    std::vector<fs::path> files;
    // The folder is read without its subfolders, and the extension must match in lower case.
    for (const auto& entry : fs::directory_iterator(*folder))
        if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    ASSERT_FALSE(files.empty());
    // A directory is listed in no defined order; sorting keeps the order of reported failures
    // stable.
    std::sort(files.begin(), files.end());
    // A single invoice may lack tags or attachments, so these are counted over the whole set and
    // each must occur at least once.
    int tagged = 0;
    int withNameTrees = 0;
    for (const auto& file : files) {
        const std::string bytes = support::testing::readFile(file.string());
        const auto original = treeTexts(bytes);
        ASSERT_FALSE(original.empty()) << file;
        for (const auto& written : writings(bytes))
            EXPECT_EQ(treeTexts(written.pdf), original) << file << ", " << written.how;
        if (anyStartsWith(original, "structure: ", "P=root")) ++tagged;
        if (anyStartsWith(original, "names: ", "EmbeddedFiles:")) ++withNameTrees;
    }
    // The set exercises the texts: tagged invoices, and attached invoice data.
    EXPECT_GT(tagged, 0);
    EXPECT_GT(withNameTrees, 0);
}

}  // namespace
}  // namespace media_compression
