// How outline trees are linked: parents, sibling links and chain ends by
// identity, visible counts of open and closed items, and the item and
// depth limits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_outline_topology_validator.hpp"
#include "numbered_objects_fixture.hpp"

namespace media_compression {
namespace {

using testing::ref;

// An outline item; 0 leaves a link out.
std::string item(int parent, int prev, int next, const std::string& extra = "") {
    // /Parent is written in any case, so an item with a bad or missing parent has to be spelled
    // out by hand in the table. 0 can stand for "no link" because object 0 is never a usable
    // object in a PDF.
    std::string body = "<< /Title (Item) /Parent " + ref(parent);
    if (prev != 0) body += " /Prev " + ref(prev);
    if (next != 0) body += " /Next " + ref(next);
    return body + " " + extra + " >>";
}

std::string root(int first, int last, const std::string& extra = "") {
    // Writes both ends of the chain without checking them, so a case can name a wrong /Last on
    // purpose.
    return "<< /Type /Outlines /First " + ref(first) + " /Last " + ref(last) + " " + extra + " >>";
}

// Root 3 with three top-level items 4, 5, 6; `first` carries `firstExtra`
// and has the children in `children` (objects 7, ...).
std::vector<std::string> threeItems(const std::string& rootExtra, const std::string& firstExtra = "",
                                    int children = 0, const std::string& childExtra = "") {
    std::string links;
    // With two children this gives /First 7 and /Last 8, as 6 + 2 = 8. Any /Count comes from
    // `firstExtra`, so a case can let it disagree with the links.
    if (children > 0) links = "/First 7 0 R /Last " + ref(6 + children) + " ";
    std::vector<std::string> objects = {root(4, 6, rootExtra), item(3, 0, 5, links + firstExtra), item(3, 4, 6),
                                        item(3, 5, 0)};
    // Children are numbered from 7 and have item 4 as parent. For two of them, object 7 has no
    // /Prev and /Next 8, and object 8 has /Prev 7 and no /Next.
    for (int child = 0; child < children; ++child)
        objects.push_back(item(4, child == 0 ? 0 : 7 + child - 1, child + 1 < children ? 8 + child : 0, childExtra));
    return objects;
}

// A single chain of `count` top-level items under root 3.
std::vector<std::string> longChain(int count) {
    // For a count of 3 the root names items 4 and 6, and the middle item, index 1, links back to 4
    // and on to 6. The root's /Count always fits the chain, so only the length can make it
    // invalid.
    std::vector<std::string> objects = {root(4, 3 + count, "/Count " + std::to_string(count))};
    for (int index = 0; index < count; ++index)
        objects.push_back(item(3, index == 0 ? 0 : 3 + index, index + 1 < count ? 5 + index : 0));
    return objects;
}

// `levels` items, each the only child of the one before; the first is the
// root's only top-level item.
std::vector<std::string> nested(int levels) {
    // No item carries a /Count, so the depth is the one thing that varies: 33 levels pass and 34
    // do not.
    std::vector<std::string> objects = {root(4, 4)};
    for (int level = 0; level < levels; ++level) {
        // Level 0 is object 4 under root 3; each deeper item has the object before it as its
        // parent, and the last one gets no child links.
        const int self = 4 + level;
        const std::string children = level + 1 < levels ? "/First " + ref(self + 1) + " /Last " + ref(self + 1) : "";
        objects.push_back(item(level == 0 ? 3 : self - 1, 0, 0, children));
    }
    return objects;
}

// `objects` are numbered from 3 in the order given, so the first is the root that the catalog
// refers to. Moving or inserting an entry shifts the numbers that the links rely on.
struct OutlineCase {
    const char* what;
    std::string catalog;
    std::vector<std::string> objects;
    bool valid;
};

// Links must lead to the very object, not to one with the same content: in the case with a copied
// root, item 5 names object 7, whose text equals that of root 3, and the outline is refused.
TEST(OutlineTopology, ChecksLinksAndCountsByIdentity) {
    const std::string outlines = "/Outlines 3 0 R";
    // A positive /Count marks an open item and a negative one a closed item. With two children
    // under item 4, the root counts 3 + 2 = 5 when the item says 2, and 3 when it says -2.
    // Children under an item without a /Count are accepted and add nothing to the root's count.
    const OutlineCase cases[] = {
        {"no outlines", "", {}, true},
        {"outlines null", "/Outlines null", {}, false},
        {"outlines an array", "/Outlines [1 2]", {}, false},
        {"empty root, count 0", outlines, {"<< /Type /Outlines /Count 0 >>"}, true},
        {"empty root, no count", outlines, {"<< /Type /Outlines >>"}, true},
        {"empty root, count 3", outlines, {"<< /Type /Outlines /Count 3 >>"}, false},
        {"root with First but no Last", outlines, {"<< /First 4 0 R >>", item(3, 0, 0)}, false},
        {"three open items counted", outlines, threeItems("/Count 3"), true},
        {"three items without a root count", outlines, threeItems(""), true},
        {"root count -1", outlines, threeItems("/Count -1"), false},
        {"root count too high", outlines, threeItems("/Count 4"), false},
        {"root count a real", outlines, threeItems("/Count 3.0"), false},
        {"closed item: its children are not visible", outlines, threeItems("/Count 3", "/Count -2", 2), true},
        {"closed item counted as open by the root", outlines, threeItems("/Count 5", "/Count -2", 2), false},
        {"open item: its children are visible", outlines, threeItems("/Count 5", "/Count 2", 2), true},
        {"closed item with the wrong magnitude", outlines, threeItems("/Count 3", "/Count -3", 2), false},
        // Its magnitude does not fit 64 bits (the sanitizer build shows it).
        {"count the smallest 64-bit integer", outlines, threeItems("/Count 3", "/Count -9223372036854775808", 2), false},
        {"count 0 and no children", outlines, threeItems("/Count 3", "/Count 0"), true},
        {"count 0 and one child", outlines, threeItems("/Count 3", "/Count 0", 1), false},
        {"children without a count: accepted, not counted", outlines, threeItems("/Count 3", "", 2), true},
        {"grandchildren inside an open child count for both",
         outlines,
         {root(4, 4, "/Count 3"), item(3, 0, 0, "/First 5 0 R /Last 5 0 R /Count 2"),
          item(4, 0, 0, "/First 6 0 R /Last 6 0 R /Count 1"), item(5, 0, 0)},
         true},
        {"last Next back to the first item",
         outlines,
         {root(4, 6, "/Count 3"), item(3, 0, 5), item(3, 4, 6), item(3, 5, 4)},
         false},
        {"Last not at the end of the chain",
         outlines,
         {root(4, 5, "/Count 3"), item(3, 0, 5), item(3, 4, 6), item(3, 5, 0)},
         false},
        {"child Last not at the end of its chain", outlines,
         [] {
             auto objects = threeItems("/Count 3", "", 2);
             // Entry 1 is object 4. Its /Last now names 7 although 7 still has 8 as its /Next, so
             // the chain runs on past its stated end.
             objects[1] = item(3, 0, 5, "/First 7 0 R /Last 7 0 R");
             return objects;
         }(),
         false},
        {"Prev naming the wrong sibling",
         outlines,
         {root(4, 6, "/Count 3"), item(3, 0, 5), item(3, 4, 6), item(3, 4, 0)},
         false},
        {"the first item has a Prev",
         outlines,
         {root(4, 5), item(3, 5, 5), item(3, 4, 0)},
         false},
        {"Parent an equal copy of the root, not the root",
         outlines,
         {root(4, 6, "/Count 3"), item(3, 0, 5), item(7, 4, 6), item(3, 5, 0), root(4, 6, "/Count 3")},
         false},
        {"Parent null", outlines, {root(4, 4), "<< /Title (A) /Parent null >>"}, false},
        {"Next a number", outlines, {root(4, 4), item(3, 0, 0, "/Next 5")}, false},
        {"an item that is its own child",
         outlines,
         {root(4, 4), item(3, 0, 0, "/First 4 0 R /Last 4 0 R")},
         false},
        {"4,096 items", outlines, longChain(4096), true},
        {"4,097 items", outlines, longChain(4097), false},
        {"33 levels", outlines, nested(33), true},
        {"34 levels", outlines, nested(34), false},
    };
    for (const auto& outlineCase : cases) {
        const auto document = testing::numberedObjectsDocument(outlineCase.catalog, outlineCase.objects);
        // Also needed for the invalid outlines: the document itself has to open, so that the
        // verdict comes from the validator, and the pointer is dereferenced on the next line.
        ASSERT_TRUE(document) << outlineCase.what;
        EXPECT_EQ(PDFOutlineTopologyValidator::validate(*document), outlineCase.valid) << outlineCase.what;
    }
}

TEST(OutlineTopology, AnItemQpdfCannotReadIsMalformed) {
    // The second item's integer overflows 64 bits: qpdf throws when the
    // object is resolved.
    const auto document = testing::numberedObjectsDocument(
        "/Outlines 3 0 R", {root(4, 5), item(3, 0, 5), "<< /Parent 3 0 R /Prev 4 0 R /Count 99999999999999999999999 >>"});
    // Opening succeeds, as the damaged object is not read until something asks for it. The error
    // therefore arises inside the validator.
    ASSERT_TRUE(document);
    // Starts as true, so the false expected at the end can only come from the validator's answer.
    bool valid = true;
    // The validator has to catch qpdf's exception and turn it into a refusal, so callers get a
    // plain yes or no for damaged outlines as well.
    EXPECT_NO_THROW(valid = PDFOutlineTopologyValidator::validate(*document));
    EXPECT_FALSE(valid);
}

}  // namespace
}  // namespace media_compression
