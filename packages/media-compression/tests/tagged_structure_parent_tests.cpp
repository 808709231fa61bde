// Whether a tagged document's content still leads back to its structure:
// unique StructParent(s) keys, a structure tree linked by /P, and a parent
// tree that holds every expected key with a value of the right shape.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_tagged_structure_parent_validator.hpp"
#include "numbered_objects_fixture.hpp"

namespace media_compression {
namespace {

// Object 3 is the structure tree root, 4 its parent tree, 5 and 6 its two
// elements (a paragraph for the page's marked content, a link for its
// annotation); further objects follow from 7 on, then the pages.
const std::string kRoot = "<< /Type /StructTreeRoot /K [5 0 R 6 0 R] /ParentTree 4 0 R >>";
// The two values differ in shape on purpose. Key 0 is the page's StructParents and leads to an
// array of elements, while key 1 is the annotation's StructParent and leads straight to one
// element. The cases below swap these shapes to see them refused.
const std::string kTree = "<< /Nums [0 [5 0 R] 1 6 0 R] >>";
// P names object 3, the root, because this is a top element. Its kid 0 is a marked-content number
// rather than a reference, so the walk has no further element below it.
const std::string kParagraph = "<< /Type /StructElem /S /P /P 3 0 R /K 0 >>";
// The kid is an object reference dictionary without an S entry, so the intact case also covers an
// element whose K is neither a number nor another element.
const std::string kLink = "<< /Type /StructElem /S /Link /P 3 0 R /K << /Type /OBJR /Obj 5 0 R >> >>";
// Takes keys 0 and 1, which leaves 2 as the first free key for a form or an image added by a case.
// The annotation is written directly into the array and so takes no object number.
const std::string kPage = "/StructParents 0 /Annots [<< /Subtype /Link /Rect [0 0 1 1] /StructParent 1 >>]";

// Extra entries go into the stream dictionary, which is where a key or the form's own resources
// belong. The content is empty, matching Length 0; the second line feed only ends the empty data
// before endstream.
std::string formXObject(const std::string& entries) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] " + entries + " /Length 0 >>\nstream\n\nendstream";
}
// One grey pixel of 8 bits needs exactly one byte of data, the 0xff, which is why Length is 1. A
// change of width, height or bit depth has to change the data and Length with it.
std::string imageXObject(const std::string& entries) {
    return "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 " +
           entries + " /Length 1 >>\nstream\n\xff\nendstream";
}

// The defaults describe an intact document, so a case names only what it damages or adds.
// Designated initialisers must follow the order of these fields. Object numbers follow from
// position: root is 3, parentTree 4, and entry i of elements is 5 + i, so a third entry is object
// 7 whatever it holds: a form, an image, a parent-tree node or a second root.
struct TaggedCase {
    const char* what;
    bool valid;
    // Text placed in the catalog; an empty string leaves the document without a structure tree,
    // which counts as valid.
    std::string catalog = "/StructTreeRoot 3 0 R";
    std::string root = kRoot;
    std::string parentTree = kTree;
    std::vector<std::string> elements = {kParagraph, kLink};
    std::vector<std::string> pages = {kPage};
};

// Builds the document a case describes and returns the validator's verdict on it, with
// cancellation switched off.
bool validate(const TaggedCase& tagged) {
    // The order fixes the object numbers written into the fixture strings: the root must come
    // first to be object 3 and the parent tree second to be object 4. Anything inserted before the
    // elements would shift the references to 5, 6 and 7.
    std::vector<std::string> objects = {tagged.root, tagged.parentTree};
    objects.insert(objects.end(), tagged.elements.begin(), tagged.elements.end());
    const auto document = testing::numberedObjectsDocument(tagged.catalog, objects, tagged.pages);
    // Many cases expect false, so a document that could not be opened must not be reported as
    // false too; throwing keeps a broken fixture apart from a refused one.
    if (!document) throw std::runtime_error("fixture unreadable");
    return PDFTaggedStructureParentValidator::validate(*document, PDFCompressionCancellationContext::disabled());
}

// Starts from the intact document and changes one aspect per case, so that a wrong verdict points
// at one rule.
TEST(TaggedStructureParent, ValidatesKeysTreeAndParentTree) {
    // Key 2 is free on the page and absent from kTree. A case that uses this form therefore adds 2
    // to the parent tree, or leaves it out to show that a form's key is expected there as well.
    const std::string form = formXObject("/StructParents 2");
    // The name Fm leads to object 7, so the form must be the third entry of elements in each case
    // that uses this page.
    const std::string formPage = kPage + " /Resources << /XObject << /Fm 7 0 R >> >>";
    // Has the same key as the form but in the singular entry, whose value is one element and not
    // an array. Drawing the image on two pages is refused, whereas the form with StructParents may
    // appear on both and counts once.
    const std::string image = imageXObject("/StructParent 2");
    const std::string imagePage = kPage + " /Resources << /XObject << /Im 7 0 R >> >>";
    // Expected keys come from the pages and what they draw. With kPage they are 0 and 1, so a tree
    // with only key 0 fails, while extra keys 7 and 9 do no harm. Limits must equal the smallest
    // and largest key of their node: the root leaf holding 0 and 1 passes with [0 1] and fails
    // with [0 2]. They are optional on the root but required on a kid. Null is accepted for a page
    // key yet refused for an annotation key.
    const TaggedCase cases[] = {
        {.what = "untagged", .valid = true, .catalog = ""},
        {.what = "StructTreeRoot an array", .valid = false, .catalog = "/StructTreeRoot [3 0 R]"},
        {.what = "StructTreeRoot null", .valid = false, .catalog = "/StructTreeRoot null"},
        {.what = "intact linkage", .valid = true},
        {.what = "no ParentTree although pages carry keys",
         .valid = true,
         .root = "<< /Type /StructTreeRoot /K [5 0 R 6 0 R] >>"},
        {.what = "ParentTree an array",
         .valid = false,
         .root = "<< /Type /StructTreeRoot /K [5 0 R 6 0 R] /ParentTree [0 null] >>"},
        {.what = "two pages with one StructParents", .valid = false, .pages = {kPage, "/StructParents 0"}},
        {.what = "a page and an annotation sharing a key",
         .valid = false,
         .pages = {"/StructParents 1 /Annots [<< /Subtype /Link /StructParent 1 >>]"}},
        {.what = "a negative or real key is ignored",
         .valid = true,
         .pages = {kPage, "/StructParents -1 /Annots [<< /StructParent 2.0 >>]"}},
        {.what = "Annots not an array", .valid = false, .pages = {"/StructParents 0 /Annots 5"}},
        {.what = "an annotation that is no dictionary", .valid = false, .pages = {"/StructParents 0 /Annots [null]"}},
        {.what = "top element whose P is not the root",
         .valid = false,
         .elements = {"<< /Type /StructElem /S /P /P 6 0 R /K 0 >>", kLink}},
        {.what = "top element whose P is an equal copy of the root",
         .valid = false,
         .elements = {"<< /Type /StructElem /S /P /P 7 0 R /K 0 >>", kLink, kRoot}},
        {.what = "an element listed twice",
         .valid = false,
         .root = "<< /Type /StructTreeRoot /K [5 0 R 6 0 R 5 0 R] /ParentTree 4 0 R >>"},
        {.what = "an element of another Type", .valid = false, .elements = {kParagraph, "<< /Type /Foo /S /Link /P 3 0 R >>"}},
        {.what = "marked-content references without S are not descended",
         .valid = true,
         .elements = {"<< /Type /StructElem /S /P /P 3 0 R /K [0 << /Type /MCR /MCID 1 /Pg 7 0 R >>] >>", kLink}},
        {.what = "a nested element naming its parent",
         .valid = true,
         .parentTree = "<< /Nums [0 [7 0 R] 1 6 0 R] >>",
         .elements = {"<< /Type /StructElem /S /Sect /P 3 0 R /K [7 0 R] >>", kLink,
                      "<< /Type /StructElem /S /P /P 5 0 R /K 0 >>"}},
        {.what = "a nested element naming the root instead",
         .valid = false,
         .parentTree = "<< /Nums [0 [7 0 R] 1 6 0 R] >>",
         .elements = {"<< /Type /StructElem /S /Sect /P 3 0 R /K [7 0 R] >>", kLink,
                      "<< /Type /StructElem /S /P /P 3 0 R /K 0 >>"}},
        {.what = "a kid that is a string", .valid = false, .elements = {"<< /Type /StructElem /S /P /P 3 0 R /K (x) >>", kLink}},
        {.what = "leaf keys 3, 3", .valid = false, .parentTree = "<< /Nums [0 [5 0 R] 1 6 0 R 3 null 3 null] >>"},
        {.what = "leaf keys 5, 4", .valid = false, .parentTree = "<< /Nums [0 [5 0 R] 1 6 0 R 5 null 4 null] >>"},
        {.what = "empty Nums", .valid = false, .parentTree = "<< /Nums [] >>"},
        {.what = "odd Nums", .valid = false, .parentTree = "<< /Nums [0 [5 0 R] 1] >>"},
        {.what = "a negative key", .valid = false, .parentTree = "<< /Nums [-1 null 0 [5 0 R] 1 6 0 R] >>"},
        {.what = "both Nums and Kids", .valid = false, .parentTree = "<< /Nums [0 [5 0 R] 1 6 0 R] /Kids [] >>"},
        {.what = "root leaf with its Limits", .valid = true, .parentTree = "<< /Nums [0 [5 0 R] 1 6 0 R] /Limits [0 1] >>"},
        {.what = "root leaf with wrong Limits",
         .valid = false,
         .parentTree = "<< /Nums [0 [5 0 R] 1 6 0 R] /Limits [0 2] >>"},
        {.what = "kids with their Limits",
         .valid = true,
         .parentTree = "<< /Kids [<< /Nums [0 [5 0 R]] /Limits [0 0] >> << /Nums [1 6 0 R] /Limits [1 1] >>] >>"},
        {.what = "a kid without Limits",
         .valid = false,
         .parentTree = "<< /Kids [<< /Nums [0 [5 0 R]] /Limits [0 0] >> << /Nums [1 6 0 R] >>] >>"},
        {.what = "a kid with wrong Limits",
         .valid = false,
         .parentTree = "<< /Kids [<< /Nums [0 [5 0 R]] /Limits [0 0] >> << /Nums [1 6 0 R] /Limits [1 2] >>] >>"},
        {.what = "kids out of order",
         .valid = false,
         .parentTree = "<< /Kids [<< /Nums [1 6 0 R] /Limits [1 1] >> << /Nums [0 [5 0 R]] /Limits [0 0] >>] >>"},
        {.what = "a kid twice",
         .valid = false,
         .parentTree = "<< /Kids [7 0 R 7 0 R] >>",
         .elements = {kParagraph, kLink, "<< /Nums [0 [5 0 R] 1 6 0 R] /Limits [0 1] >>"}},
        {.what = "empty Kids", .valid = false, .parentTree = "<< /Kids [] >>"},
        {.what = "page key with a dictionary", .valid = false, .parentTree = "<< /Nums [0 5 0 R 1 6 0 R] >>"},
        {.what = "page key with null", .valid = true, .parentTree = "<< /Nums [0 null 1 6 0 R] >>"},
        {.what = "page key with null elements", .valid = true, .parentTree = "<< /Nums [0 [null 5 0 R] 1 6 0 R] >>"},
        {.what = "annotation key with an array", .valid = false, .parentTree = "<< /Nums [0 [5 0 R] 1 [6 0 R]] >>"},
        {.what = "annotation key with null", .valid = false, .parentTree = "<< /Nums [0 [5 0 R] 1 null] >>"},
        {.what = "a value naming an unreachable element",
         .valid = false,
         .parentTree = "<< /Nums [0 [5 0 R 7 0 R] 1 6 0 R] >>",
         .elements = {kParagraph, kLink, "<< /Type /StructElem /S /Span /P 3 0 R >>"}},
        {.what = "a value that is a number", .valid = false, .parentTree = "<< /Nums [0 [5 0 R] 1 6] >>"},
        {.what = "a missing expected key", .valid = false, .parentTree = "<< /Nums [0 [5 0 R]] >>"},
        {.what = "an extra key", .valid = true, .parentTree = "<< /Nums [0 [5 0 R] 1 6 0 R 7 [5 0 R] 9 null] >>"},
        {.what = "a form on two pages counts once",
         .valid = true,
         .parentTree = "<< /Nums [0 [5 0 R] 1 6 0 R 2 [5 0 R]] >>",
         .elements = {kParagraph, kLink, form},
         .pages = {formPage, "/Resources << /XObject << /Fm 7 0 R /Again 7 0 R >> >>"}},
        {.what = "a form key missing from the tree",
         .valid = false,
         .elements = {kParagraph, kLink, form},
         .pages = {formPage}},
        {.what = "an image with StructParent on one page",
         .valid = true,
         .parentTree = "<< /Nums [0 [5 0 R] 1 6 0 R 2 6 0 R] >>",
         .elements = {kParagraph, kLink, image},
         .pages = {imagePage}},
        {.what = "an image with StructParent on two pages",
         .valid = false,
         .parentTree = "<< /Nums [0 [5 0 R] 1 6 0 R 2 6 0 R] >>",
         .elements = {kParagraph, kLink, image},
         .pages = {imagePage, "/Resources << /XObject << /Im 7 0 R >> >>"}},
        // Remembered before its own resources are walked, so it is entered once.
        {.what = "a form that draws itself",
         .valid = true,
         .elements = {kParagraph, kLink, formXObject("/Resources << /XObject << /Me 7 0 R >> >>")},
         .pages = {kPage + " /Resources << /XObject << /Fm 7 0 R >> >>"}},
        {.what = "page resources that are a number", .valid = false, .pages = {kPage + " /Resources 7"}},
    };
    // The expectation does not stop the loop, so one run reports each case with a wrong verdict,
    // named by its text.
    for (const auto& tagged : cases) EXPECT_EQ(validate(tagged), tagged.valid) << tagged.what;
}

// Chains of structure elements and parent-tree kids: the nodes of both
// trees count together against 4,096, and each tree against depth 32.
TEST(TaggedStructureParent, StaysWithinItsNodeAndDepthLimits) {
    // Builds a single line of nested elements, so that depth grows with count. For a count of 3,
    // object 5 has parent 3 and kid 6, object 6 has parent 5 and kid 7, and object 7 has parent 6
    // and kid 0.
    const auto chainOfElements = [](int count) {
        // Element i (object 5 + i) is the only kid of element i - 1.
        std::vector<std::string> elements;
        for (int index = 0; index < count; ++index) {
            // The element before index is object 5 + (index - 1), hence 4 + index. The first has
            // none before it and names the root; a wrong parent here would be refused for its
            // linkage and hide the depth limit.
            const std::string parent = index == 0 ? "3 0 R" : testing::ref(4 + index);
            // The next element is object 5 + (index + 1). The last one ends the chain with a
            // marked-content number instead of a reference to an object past the elements.
            const std::string kid = index + 1 < count ? testing::ref(6 + index) : "0";
            elements.push_back("<< /Type /StructElem /S /Div /P " + parent + " /K " + kid + " >>");
        }
        return elements;
    };
    // Siblings directly under the root with no K, so the node count grows while the depth stays
    // the same.
    const auto flatElements = [](int count) {
        std::vector<std::string> elements;
        for (int index = 0; index < count; ++index) elements.push_back("<< /Type /StructElem /S /P /P 3 0 R >>");
        return elements;
    };
    // Lists objects 5 to 4 + count as the root's kids. The count must equal the one given to
    // flatElements, or the list would miss elements or name objects that are not elements.
    const auto flatRoot = [](int count) {
        std::string kids;
        for (int index = 0; index < count; ++index) kids += testing::ref(5 + index) + " ";
        return "<< /Type /StructTreeRoot /K [" + kids + "] /ParentTree 4 0 R >>";
    };
    // walkKids and walk each count a node and a level: one element costs two
    // of each, and the parent tree's root and value add two nodes.
    const TaggedCase cases[] = {
        {.what = "elements 15 deep", .valid = true, .root = "<< /K 5 0 R /ParentTree 4 0 R >>",
         .parentTree = "<< /Nums [0 null] >>", .elements = chainOfElements(15), .pages = {"/StructParents 0"}},
        {.what = "elements 16 deep", .valid = false, .root = "<< /K 5 0 R /ParentTree 4 0 R >>",
         .parentTree = "<< /Nums [0 null] >>", .elements = chainOfElements(16), .pages = {"/StructParents 0"}},
        {.what = "2,046 sibling elements", .valid = true, .root = flatRoot(2046),
         .parentTree = "<< /Nums [0 null] >>", .elements = flatElements(2046), .pages = {"/StructParents 0"}},
        {.what = "2,047 sibling elements", .valid = false, .root = flatRoot(2047),
         .parentTree = "<< /Nums [0 null] >>", .elements = flatElements(2047), .pages = {"/StructParents 0"}},
    };
    // By that count, 15 nested elements take 30 levels and 16 already take 32. 2,046 siblings cost
    // 4,092 nodes, 4,094 with the parent tree's two, and one more sibling adds another two. The
    // pages carry only key 0, whose null value is accepted, so linkage and parent tree give no
    // other reason to refuse these documents.
    for (const auto& tagged : cases) EXPECT_EQ(validate(tagged), tagged.valid) << tagged.what;
}

// Trouble inside the validation, be it unreadable content, cancellation or a callback that throws,
// has to come back as false and not as an exception.
TEST(TaggedStructureParent, NeverThrowsAndFailsWhenCancelled) {
    // The kid is an integer far beyond 64 bits, placed in the link element; the rest of the
    // document is intact.
    TaggedCase damaged{.what = "an element qpdf cannot read",
                       .valid = false,
                       .elements = {kParagraph, "<< /Type /StructElem /S /Link /P 3 0 R /K 99999999999999999999999 >>"}};
    // Starts as true so that the false expected below can only have come from the call.
    bool valid = true;
    EXPECT_NO_THROW(valid = validate(damaged));
    EXPECT_FALSE(valid);

    const auto document = testing::numberedObjectsDocument("/StructTreeRoot 3 0 R", {kRoot, kTree, kParagraph, kLink},
                                                            {kPage});
    ASSERT_TRUE(document);
    // The same document passes without cancellation, so each false that follows is due to the
    // cancellation context and not to the document.
    EXPECT_TRUE(PDFTaggedStructureParentValidator::validate(*document, PDFCompressionCancellationContext::disabled()));
    int asked = 0;
    // Stops at the first, second and fifth question. The last one also shows that the validator
    // asks at least five times on this small document, not just on entry.
    for (const int cancelAt : {1, 2, 5}) {
        asked = 0;
        // Answers false until question number cancelAt and true from then on. With 2, the first
        // question lets the work go on and the second ends it. The counter is captured by
        // reference and must be reset before each run.
        const PDFCompressionCancellationContext cancelling([&] { return ++asked >= cancelAt; });
        EXPECT_FALSE(PDFTaggedStructureParentValidator::validate(*document, cancelling)) << cancelAt;
    }
    // The exception comes from the caller's own callback, yet validate has to contain it and
    // answer false.
    const PDFCompressionCancellationContext throwing([]() -> bool { throw std::runtime_error("gone"); });
    EXPECT_NO_THROW(valid = PDFTaggedStructureParentValidator::validate(*document, throwing));
    EXPECT_FALSE(valid);
}

}  // namespace
}  // namespace media_compression
