// Data the catalog and the pages keep in trees rather than in fixed keys:
// the name trees other than the named destinations (those are compared
// through their resolved targets), number trees such as the structure
// tree's parent tree, and the associated files hung on XObjects. Each tree
// is flattened and sorted, so how a writer splits it over /Kids nodes does
// not count.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "media_compression/pdf_page_resource_resolver.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "support/sha256.hpp"
#include "walk_path_exit.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Failure = SemanticPDFInventory::Failure;

// Flattens name trees, number trees and the associated files of XObjects into sorted texts joined
// by a bar. The public walks reset the budget and then recurse, adding leaf texts to one list that
// is sorted at the end; the parent tree instead runs inside the structure walk and spends that
// walk's budget. Each recursive step charges a node and then enters it in active_, so a node that
// contains itself is reported as a cycle. Malformed trees throw, while absent ones give an empty
// text.
[[noreturn]] void fail(Failure::Case failureCase) { throw Failure(failureCase); }

// Sorting removes the order in which the walk met the entries: "b=2" and "a=1" give "a=1|b=2".
// Duplicates are kept, and an empty list gives an empty text.
std::string sortedAndJoined(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (index > 0) joined += "|";
        joined += texts[index];
    }
    return joined;
}

// Tree keys are arbitrary bytes. As hex they cannot contain the "=" or "|" that separate entries;
// the key "AB" becomes 4142.
std::string lowercaseHex(const std::string& bytes) {
    return support::hexString(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The elements of an array that must all be there: an element the object
// model cannot return makes the tree unreadable.
std::vector<PdfObj> elementsOf(const PdfObj& array) {
    const auto count = array.arraySize();
    if (!count) fail(Failure::Case::unknown);
    std::vector<PdfObj> elements;
    elements.reserve(*count);
    for (std::size_t index = 0; index < *count; ++index) {
        auto element = array.at(index);
        if (!element) fail(Failure::Case::unknown);
        elements.push_back(std::move(*element));
    }
    return elements;
}

// A value that is no array counts as absent, so a node with neither a usable leaf array nor a
// usable Kids array ends in the failure at the bottom of its walk.
std::optional<PdfObj> arrayUnder(const PdfObj& node, std::string_view key) {
    auto value = node.get(key);
    if (!value || !value->is(PdfType::array)) return std::nullopt;
    return value;
}

}  // namespace

// Callers create a WalkPathExit right after this, so active_ holds only the path from the root to
// the current node. A node shared by two branches is therefore allowed, but one that is its own
// ancestor is not.
void SemanticPDFInventory::enterTreeNode(std::uintptr_t node) {
    if (!active_.insert(node).second) limit("cycle");
}

std::string SemanticPDFInventory::otherNameTrees() {
    reset(Budget::standard);
    const PdfObj catalog = document_.catalog();
    const auto names = catalog.get("Names");
    if (!names || !names->is(PdfType::dictionary)) return {};
    const auto categories = pdfmodel::rawEntries(*names);
    if (!categories) fail(Failure::Case::unknown);
    std::vector<std::string> result;
    for (const auto& [category, tree] : *categories) {
        // Named destinations are compared by where they lead, elsewhere.
        if (category == "Dests") continue;
        // A missing Names dictionary is normal and gives an empty text, but a category that is
        // present must be a dictionary.
        if (!tree.is(PdfType::dictionary)) fail(Failure::Case::unknown);
        collectNameTree(tree, category, 0, result);
    }
    return sortedAndJoined(std::move(result));
}

// The category is passed down unchanged and inner nodes add no text, so the same entries split
// over more levels give the same list.
void SemanticPDFInventory::collectNameTree(const PdfObj& node, const std::string& category, int depth,
                                           std::vector<std::string>& result) {
    consumeNode(depth);
    const std::uintptr_t identity = identityOf(node);
    enterTreeNode(identity);
    const WalkPathExit entered(active_, identity);
    if (const auto names = arrayUnder(node, "Names")) {
        const std::vector<PdfObj> elements = elementsOf(*names);
        // Keys and values alternate, so an odd count means a key without its value. Checking first
        // also keeps the index + 1 below within the array.
        if (elements.size() % 2 != 0) fail(Failure::Case::unknown);
        for (std::size_t index = 0; index < elements.size(); index += 2) {
            // A key is a string; a name in its place is outside the tree's grammar.
            if (!elements[index].is(PdfType::string)) fail(Failure::Case::unknown);
            const auto key = elements[index].stringBytes();
            if (!key) fail(Failure::Case::unknown);
            // With category EmbeddedFiles and key "AB" the entry starts with
            // "EmbeddedFiles:4142=". The category keeps equal keys of different trees apart.
            result.push_back(category + ":" + lowercaseHex(*key) + "=" + semanticValue(elements[index + 1], depth + 1));
        }
        // Names makes the node a leaf, so any Kids beside it are not read. An empty Names array is
        // valid and adds nothing.
        return;
    }
    if (const auto kids = arrayUnder(node, "Kids")) {
        for (const PdfObj& kid : elementsOf(*kids)) {
            if (!kid.is(PdfType::dictionary)) fail(Failure::Case::unknown);
            collectNameTree(kid, category, depth + 1, result);
        }
        return;
    }
    // A node with neither array is unreadable, not empty; passing over it would hide lost entries.
    fail(Failure::Case::unknown);
}

// Must not reset the budget or the walk state, because structureEntry calls it in the middle of
// the structure walk and the paths indexed there are still needed.
std::string SemanticPDFInventory::parentTree(const PdfObj& tree, int depth) {
    if (!tree.is(PdfType::dictionary)) fail(Failure::Case::unknown);
    std::vector<std::string> pairs;
    flattenNumberTree(tree, depth, pairs);
    // The pairs sort as text and not by number, so "10=" comes before "2=". That is enough here,
    // as the order only has to be the same for equal trees.
    return sortedAndJoined(std::move(pairs));
}

// Same shape as the name tree walk, with integer keys under Nums.
void SemanticPDFInventory::flattenNumberTree(const PdfObj& node, int depth, std::vector<std::string>& pairs) {
    consumeNode(depth);
    const std::uintptr_t identity = identityOf(node);
    enterTreeNode(identity);
    const WalkPathExit entered(active_, identity);
    if (const auto numbers = arrayUnder(node, "Nums")) {
        const std::vector<PdfObj> elements = elementsOf(*numbers);
        if (elements.size() % 2 != 0) fail(Failure::Case::unknown);
        for (std::size_t index = 0; index < elements.size(); index += 2) {
            if (!elements[index].is(PdfType::integer)) fail(Failure::Case::unknown);
            const auto key = elements[index].integer();
            if (!key) fail(Failure::Case::unknown);
            // Values go through structureValue rather than semanticValue, so the structure
            // elements they lead to are written by the same rules as in the tree itself.
            pairs.push_back(std::to_string(*key) + "=" + structureValue(elements[index + 1], depth + 1));
        }
        return;
    }
    if (const auto kids = arrayUnder(node, "Kids")) {
        for (const PdfObj& kid : elementsOf(*kids)) {
            if (!kid.is(PdfType::dictionary)) fail(Failure::Case::unknown);
            flattenNumberTree(kid, depth + 1, pairs);
        }
        return;
    }
    fail(Failure::Case::unknown);
}

std::string SemanticPDFInventory::resourceAttachments(std::size_t pageIndex) {
    reset(Budget::standard);
    // Checked before the page is fetched, so an index past the end becomes a Failure.
    if (pageIndex >= document_.pageCount()) fail(Failure::Case::unknown);
    const PdfObj& page = document_.page(pageIndex);
    if (!page.is(PdfType::dictionary)) fail(Failure::Case::unknown);
    const PDFPageResourceResolution resources = PDFPageResourceResolver::resolve(page);
    switch (resources.outcome) {
    case PDFPageResourceResolution::Outcome::absent: return {};
    // There is no break because limit does not return; resources that cannot be resolved must not
    // pass as having no attachments.
    case PDFPageResourceResolution::Outcome::invalid: limit("resource-inheritance");
    case PDFPageResourceResolution::Outcome::found: break;
    }
    std::vector<std::string> result;
    collectResourceAttachments(resources.dictionary, 0, result);
    return sortedAndJoined(std::move(result));
}

// Adds the associated files of each XObject and then goes into forms. Entries carry only the
// XObject's own name and not the path to it, so an entry from a nested form stands beside those of
// the page.
void SemanticPDFInventory::collectResourceAttachments(const PdfObj& resources, int depth,
                                                      std::vector<std::string>& result) {
    consumeNode(depth);
    const std::uintptr_t identity = identityOf(resources);
    enterTreeNode(identity);
    const WalkPathExit entered(active_, identity);
    const auto xobjects = resources.get("XObject");
    if (!xobjects || !xobjects->is(PdfType::dictionary)) return;
    const auto entries = pdfmodel::rawEntries(*xobjects);
    if (!entries) fail(Failure::Case::unknown);
    for (const auto& [name, xobject] : *entries) {
        if (!xobject.is(PdfType::stream)) fail(Failure::Case::unknown);
        const auto dictionary = xobject.streamDictionary();
        if (!dictionary) fail(Failure::Case::unknown);
        if (const auto attachments = dictionary->get("AF"))
            result.push_back(name + "=" + semanticValue(*attachments, depth + 1));
        // Only a form with its own Resources dictionary is entered. If that dictionary is already
        // on the current path, enterTreeNode stops the walk as a cycle.
        const auto subtype = dictionary->get("Subtype");
        const auto formResources = dictionary->get("Resources");
        if (subtype && subtype->name() == "Form" && formResources && formResources->is(PdfType::dictionary))
            collectResourceAttachments(*formResources, depth + 1, result);
    }
}

}  // namespace media_compression
