/*
 * Checks that a tagged PDF's structure tree and parent tree agree with each other and with the
 * pages, annotations and XObjects that point into them. A pass over the pages first gathers the
 * parent-tree keys those owners name, with the value shape each needs. One State object then walks
 * the structure tree, records the elements it reaches, and tests the parent tree against those
 * elements and keys. The order matters, because the last step reads what the earlier ones stored.
 * Limits on nodes, depth and XObjects and a cancellation callback can end the work early, with the
 * same false as a broken document.
 */
#include "media_compression/pdf_tagged_structure_parent_validator.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "media_compression/pdf_page_resource_resolver.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression::PDFTaggedStructureParentValidator {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

// What the owner of a key expects its parent-tree value to be: the
// structure elements of a content stream's marked content (pages, forms),
// or one structure element (annotations, XObjects).
enum class ParentTreeValueShape { array, object };

using ExpectedKeys = std::map<std::int64_t, ParentTreeValueShape>;
using Identities = std::set<std::uintptr_t>;

// A context without a callback counts as not cancelled, so the callback is tested before it is
// called.
bool cancelled(const PDFCompressionCancellationContext& cancellation) {
    return cancellation.isCancelled && cancellation.isCancelled();
}

// A missing entry and one of the wrong type both come back empty. Callers that must reject a wrong
// type, such as the one for Annots, call get and is themselves.
std::optional<PdfObj> entryOfType(const PdfObj& dictionary, const char* key, PdfType type) {
    auto value = dictionary.get(key);
    if (!value || !value->is(type)) return std::nullopt;
    return value;
}

// A key that names a parent-tree entry: an integer of 0 or more.
std::optional<std::int64_t> nonNegativeInteger(const std::optional<PdfObj>& value) {
    if (!value || !value->is(PdfType::integer)) return std::nullopt;
    const auto integer = value->integer();
    if (!integer || *integer < 0) return std::nullopt;
    return integer;
}

// A key already expected is a failure: two owners cannot share one entry.
bool expect(ExpectedKeys& keys, const std::optional<PdfObj>& value, ParentTreeValueShape shape) {
    // A missing, non-integer or negative key passes and adds nothing. Both shapes share one map,
    // so a page with key 3 and an annotation with key 3 collide just as two pages would.
    const auto key = nonNegativeInteger(value);
    return !key || keys.emplace(*key, shape).second;
}

std::optional<std::string> nameOf(const PdfObj& dictionary, const char* key) {
    const auto value = entryOfType(dictionary, key, PdfType::name);
    return value ? value->name() : std::nullopt;
}

// /S must be a name. /Type may be absent, and one that is not a name is ignored, but a name other
// than StructElem rules the dictionary out.
bool isStructureElement(const PdfObj& dictionary) {
    if (!nameOf(dictionary, "S")) return false;
    const auto type = dictionary.get("Type");
    return !type || !type->is(PdfType::name) || type->name() == "StructElem";
}

// Gathers the parent-tree keys of one document. The state builds up over all its pages, and
// collect moves the result out at the end, so an instance is good for one call.
class KeyCollection {
public:
    explicit KeyCollection(const PDFCompressionCancellationContext& cancellation) : cancellation_(cancellation) {}

    std::optional<ExpectedKeys> collect(const pdfmodel::Document& document);

private:
    bool collectAnnotationKeys(const PdfObj& page);
    bool collectFormKeys(const std::optional<PdfObj>& resources, int depth);

    // Held by reference, so the caller's context has to outlive the collection.
    const PDFCompressionCancellationContext& cancellation_;
    ExpectedKeys keys_;
    Identities active_;
    // Forms whose keys are already recorded, for the whole document. Without it, a form drawn on
    // two pages would offer its key twice and fail in expect.
    Identities visited_;
    // XObject uses looked at so far, summed over all pages and nesting levels and never reset.
    std::int64_t work_ = 0;
};

// Returns the keys with their shapes, or nothing when the document is malformed, over a limit or
// cancelled. An empty map is a valid result: no owner named a key.
std::optional<ExpectedKeys> KeyCollection::collect(const pdfmodel::Document& document) {
    for (std::size_t index = 0; index < document.pageCount(); ++index) {
        if (cancelled(cancellation_)) return std::nullopt;
        const PdfObj& page = document.page(index);
        if (!page.is(PdfType::dictionary)) return std::nullopt;
        if (!expect(keys_, page.get("StructParents"), ParentTreeValueShape::array)) return std::nullopt;
        if (!collectAnnotationKeys(page)) return std::nullopt;
        const auto resolution = PDFPageResourceResolver::resolve(page);
        if (resolution.outcome == PDFPageResourceResolution::Outcome::invalid) return std::nullopt;
        // A page without resources is not an error. It is passed on as an empty optional, for
        // which collectFormKeys has nothing to do.
        const auto resources = resolution.outcome == PDFPageResourceResolution::Outcome::found
                                   ? std::optional<PdfObj>(resolution.dictionary)
                                   : std::nullopt;
        if (!collectFormKeys(resources, 0)) return std::nullopt;
    }
    return std::move(keys_);
}

bool KeyCollection::collectAnnotationKeys(const PdfObj& page) {
    const auto annotations = page.get("Annots");
    if (!annotations) return true;
    if (!annotations->is(PdfType::array)) return false;
    const auto count = annotations->arraySize();
    // The limit applies to each page separately, and a page with exactly that many annotations
    // still passes.
    if (!count || *count > static_cast<std::size_t>(kMaximumAnnotations)) return false;
    for (std::size_t index = 0; index < *count; ++index) {
        if (cancelled(cancellation_)) return false;
        const auto annotation = annotations->at(index);
        if (!annotation || !annotation->is(PdfType::dictionary)) return false;
        if (!expect(keys_, annotation->get("StructParent"), ParentTreeValueShape::object)) return false;
    }
    return true;
}

// Records the keys of the XObjects in one resource dictionary and descends into forms, starting at
// depth 0 for the page. Missing resources or a missing XObject dictionary count as success, while
// a failure at any level ends the whole collection.
bool KeyCollection::collectFormKeys(const std::optional<PdfObj>& resources, int depth) {
    if (depth > kMaximumDepth) return false;
    if (!resources) return true;
    const auto xobjects = entryOfType(*resources, "XObject", PdfType::dictionary);
    if (!xobjects) return true;
    const auto entries = pdfmodel::rawEntries(*xobjects);
    if (!entries) return false;
    // The streams are gathered first, so a dictionary with too many of them is refused before any
    // is examined. Entries that are not streams are passed over and do not count.
    std::vector<PdfObj> streams;
    for (const auto& [name, value] : *entries) {
        if (!value.is(PdfType::stream)) continue;
        streams.push_back(value);
        if (static_cast<std::int64_t>(streams.size()) > kMaximumXObjects) return false;
    }
    for (const PdfObj& stream : streams) {
        if (cancelled(cancellation_)) return false;
        // Counted before the visited_ test, so repeated uses of a known form also use up the
        // budget. This bounds the total work even when many small dictionaries name the same
        // forms.
        if (++work_ > kMaximumXObjects) return false;
        const auto identity = pdfmodel::objectIdentity(stream);
        if (!identity) return false;
        if (visited_.count(*identity) != 0) continue;
        if (!active_.insert(*identity).second) return false;  // an XObject that uses itself
        const auto dictionary = stream.streamDictionary();
        if (!dictionary) return false;
        // StructParent places the XObject as a whole in the structure and so expects one element.
        // StructParents, read below for forms, covers the marked content inside and expects an
        // array. A form with both needs two different keys.
        if (!expect(keys_, dictionary->get("StructParent"), ParentTreeValueShape::object)) return false;
        if (nameOf(*dictionary, "Subtype") == "Form") {
            // A form's keys belong to the form, not to each use of it; an
            // image is not remembered, so a second use repeats its key.
            visited_.insert(*identity);
            if (!expect(keys_, dictionary->get("StructParents"), ParentTreeValueShape::array)) return false;
            // A form without a Resources dictionary of its own is searched with those of the
            // content that uses it, so the same dictionary may be gone through again one level
            // deeper. Forms already in visited_ are skipped there.
            const auto own = entryOfType(*dictionary, "Resources", PdfType::dictionary);
            if (!collectFormKeys(own ? own : resources, depth + 1)) return false;
        }
        active_.erase(*identity);
    }
    return true;
}

// Carries what the structure walk learns over to the parent-tree check. Use one instance per
// document and call walkKids on the root first, then validateParentTreeRange, then
// everyExpectedKeyObserved. After a failure the sets may be left half updated, so the instance
// should not be used again.
class State {
public:
    State(const PDFCompressionCancellationContext& cancellation, ExpectedKeys expected)
        : cancellation_(cancellation), expected_(std::move(expected)) {}

    bool walkKids(const PdfObj& node, const PdfObj& expectedParent, int depth);
    // Yields the lowest and highest key below the node, or nothing if the subtree is not valid.
    std::optional<std::pair<std::int64_t, std::int64_t>> validateParentTreeRange(const PdfObj& node, int depth,
                                                                                 bool requiresLimits);
    bool everyExpectedKeyObserved() const;

private:
    bool walk(const PdfObj& value, const PdfObj& expectedParent, int depth);
    bool validateParentTreeValue(const PdfObj& value, std::int64_t key, int depth);
    // One more node at `depth`, within the limits and not cancelled.
    bool enter(int depth);
    bool isReachableElement(const PdfObj& value) const;

    const PDFCompressionCancellationContext& cancellation_;
    // Shared by both trees: nodes spent on the structure walk are no longer available to the
    // parent tree.
    std::int64_t nodes_ = 0;
    // Nodes whose kids are being walked right now, the root included. It catches a tree that leads
    // back to a node above.
    Identities active_;
    // Structure elements met by the walk. It serves twice: a second insertion shows an element
    // listed in two places, and later the parent tree may refer only to members of this set.
    Identities reachableElements_;
    Identities activeParentTreeNodes_;
    ExpectedKeys expected_;
    std::set<std::int64_t> observedParentTreeKeys_;
};

bool State::enter(int depth) {
    if (cancelled(cancellation_)) return false;
    // The node is counted even when the depth is already too great. Exactly kMaximumNodes nodes
    // and a depth of exactly kMaximumDepth are still allowed.
    return ++nodes_ <= kMaximumNodes && depth <= kMaximumDepth;
}

// Walks the /K entry of the root or of an element; a node without /K is a valid leaf. Depth counts
// calls, not element levels. With kids held in arrays, the root is at 0, its array at 1, an
// element at 2, that element's walkKids at 3 and its array at 4, so each level of elements costs
// three.
bool State::walkKids(const PdfObj& node, const PdfObj& expectedParent, int depth) {
    if (!enter(depth)) return false;
    const auto identity = pdfmodel::objectIdentity(node);
    if (!identity || !active_.insert(*identity).second) return false;
    const auto kids = node.get("K");
    const bool valid = !kids || walk(*kids, expectedParent, depth + 1);
    active_.erase(*identity);
    return valid;
}

// Handles one /K value, which may be a single kid or an array of them. Arrays pass expectedParent
// on unchanged, since they are not nodes of the tree and their members still belong to the element
// above.
bool State::walk(const PdfObj& value, const PdfObj& expectedParent, int depth) {
    if (!enter(depth)) return false;
    const auto type = value.type();
    if (!type) return false;
    switch (*type) {
    case PdfType::array: {
        const auto count = value.arraySize();
        if (!count) return false;
        for (std::size_t index = 0; index < *count; ++index) {
            const auto element = value.at(index);
            if (!element || !walk(*element, expectedParent, depth + 1)) return false;
        }
        return true;
    }
    case PdfType::dictionary: {
        // Without /S: a marked-content or object reference, nothing below.
        if (!nameOf(value, "S")) return true;
        // /S is known to be a name here, so what this adds is the test of /Type.
        if (!isStructureElement(value)) return false;
        const auto parent = entryOfType(value, "P", PdfType::dictionary);
        const auto parentIdentity = parent ? pdfmodel::objectIdentity(*parent) : std::nullopt;
        // The element's /P must be the very node the walk came from, compared by identity and not
        // by content. The first test is needed because two empty optionals would compare equal.
        if (!parentIdentity || parentIdentity != pdfmodel::objectIdentity(expectedParent)) return false;
        const auto identity = pdfmodel::objectIdentity(value);
        // Recorded before going down. An element reached a second time fails here, even if both
        // places name the same parent.
        if (!identity || !reachableElements_.insert(*identity).second) return false;
        return walkKids(value, value, depth + 1);
    }
    case PdfType::null:
    case PdfType::integer:  // a marked-content identifier
        return true;
    default:
        return false;
    }
}

// Checks one parent-tree node: a leaf with Nums or an inner node with Kids. Keys must rise
// strictly within a leaf and from one kid to the next. For example, Nums with keys 0, 1 and 4
// gives the range 0 to 4, so the next sibling must start at 5 or higher, and Limits on this leaf
// must read 0 and 4.
std::optional<std::pair<std::int64_t, std::int64_t>> State::validateParentTreeRange(const PdfObj& node, int depth,
                                                                                    bool requiresLimits) {
    if (!enter(depth)) return std::nullopt;
    const auto identity = pdfmodel::objectIdentity(node);
    if (!identity || !activeParentTreeNodes_.insert(*identity).second) return std::nullopt;
    const auto nums = node.get("Nums");
    const auto kids = node.get("Kids");
    // Equal means both are present or both are missing; a node must have exactly one of them.
    if (nums.has_value() == kids.has_value()) return std::nullopt;

    std::pair<std::int64_t, std::int64_t> range;
    if (nums) {
        const auto count = nums->is(PdfType::array) ? nums->arraySize() : std::nullopt;
        // Nums lists keys and values in turn, so its length must be even. An empty list is refused
        // too, which guarantees that previous is set when the range is closed below.
        if (!count || *count < 2 || *count % 2 != 0) return std::nullopt;
        std::optional<std::int64_t> previous;
        for (std::size_t index = 0; index < *count; index += 2) {
            const auto key = nonNegativeInteger(nums->at(index));
            const auto value = nums->at(index + 1);
            if (!key || !value || !validateParentTreeValue(*value, *key, depth + 1)) return std::nullopt;
            if (previous && *key <= *previous) return std::nullopt;
            // Collected over the whole tree, for everyExpectedKeyObserved to compare with the
            // owners' keys.
            if (!observedParentTreeKeys_.insert(*key).second) return std::nullopt;
            if (!previous) range.first = *key;
            previous = key;
        }
        range.second = *previous;
    } else {
        const auto count = kids->is(PdfType::array) ? kids->arraySize() : std::nullopt;
        if (!count || *count < 1) return std::nullopt;
        std::optional<std::int64_t> previousMaximum;
        for (std::size_t index = 0; index < *count; ++index) {
            const auto kid = kids->at(index);
            if (!kid || !kid->is(PdfType::dictionary)) return std::nullopt;
            // Every node below the top must state its Limits; the top node may leave them out.
            const auto kidRange = validateParentTreeRange(*kid, depth + 1, true);
            if (!kidRange) return std::nullopt;
            // Comparing with the previous kid's maximum is enough to keep all ranges apart,
            // because each kid has already proved its own keys to be in order.
            if (previousMaximum && kidRange->first <= *previousMaximum) return std::nullopt;
            if (!previousMaximum) range.first = kidRange->first;
            previousMaximum = kidRange->second;
        }
        range.second = *previousMaximum;
    }

    const auto limits = node.get("Limits");
    if (limits && limits->is(PdfType::array)) {
        if (limits->arraySize() != 2u) return std::nullopt;
        // A limit that is missing or not a non-negative integer gives an empty optional, which
        // never equals a number, so it fails here as well.
        if (nonNegativeInteger(limits->at(0)) != range.first || nonNegativeInteger(limits->at(1)) != range.second)
            return std::nullopt;
    } else if (requiresLimits) {
        return std::nullopt;
    }
    // Only success takes the node out of the active set. An empty result ends the whole
    // validation, so the early returns need no cleanup.
    activeParentTreeNodes_.erase(*identity);
    return range;
}

// Looks like an element and was also met by the structure walk. Before walkKids has run on the
// root, this is false for every value.
bool State::isReachableElement(const PdfObj& value) const {
    if (!value.is(PdfType::dictionary) || !isStructureElement(value)) return false;
    const auto identity = pdfmodel::objectIdentity(value);
    return identity && reachableElements_.count(*identity) != 0;
}

// A key expected as an array may hold an array or null, and one expected as an object must hold a
// dictionary. Keys nobody expects may hold any of the three. Elements named in the value must have
// been reached by the structure walk.
bool State::validateParentTreeValue(const PdfObj& value, std::int64_t key, int depth) {
    if (!enter(depth)) return false;
    // No owner expects an extra key: any sound value is accepted.
    const auto expected = expected_.find(key);
    const bool wantsArray = expected != expected_.end() && expected->second == ParentTreeValueShape::array;
    const bool wantsObject = expected != expected_.end() && expected->second == ParentTreeValueShape::object;
    const auto type = value.type();
    if (!type) return false;
    switch (*type) {
    case PdfType::null:
        return !wantsObject;
    case PdfType::array: {
        if (wantsObject) return false;
        const auto count = value.arraySize();
        if (!count) return false;
        for (std::size_t index = 0; index < *count; ++index) {
            const auto element = value.at(index);
            // Each member counts toward the node limit, nulls included, so a long array cannot get
            // round it.
            if (!element || !enter(depth + 1)) return false;
            if (element->is(PdfType::null)) continue;
            if (!isReachableElement(*element)) return false;
        }
        return true;
    }
    case PdfType::dictionary:
        return !wantsArray && isReachableElement(value);
    default:
        return false;
    }
}

bool State::everyExpectedKeyObserved() const {
    // Presence of the key is what counts here; its value was already checked against the shape
    // when the key was read.
    for (const auto& [key, shape] : expected_)
        if (observedParentTreeKeys_.count(key) == 0) return false;
    return true;
}

bool validateDocument(const pdfmodel::Document& document, const PDFCompressionCancellationContext& cancellation) {
    if (cancelled(cancellation)) return false;
    const auto root = document.catalog().get("StructTreeRoot");
    // Returned before any page is looked at, so faults in the pages of an untagged document do not
    // matter here.
    if (!root) return true;  // untagged
    if (!root->is(PdfType::dictionary)) return false;

    auto expected = KeyCollection(cancellation).collect(document);
    if (!expected) return false;

    // The structure tree first: parent-tree values may only name elements
    // the walk reached.
    State state(cancellation, std::move(*expected));
    // The root stands as its own expected parent: its direct kids must name it in /P.
    if (!state.walkKids(*root, *root, 0)) return false;

    const auto parentTree = root->get("ParentTree");
    if (!parentTree) return true;
    if (!parentTree->is(PdfType::dictionary)) return false;
    if (!state.validateParentTreeRange(*parentTree, 0, false)) return false;
    return state.everyExpectedKeyObserved();
}

}  // namespace

// False stands for a broken structure, an exceeded limit, a cancellation and an exception alike. A
// caller that needs to know about cancellation has to ask its own context.
bool validate(const pdfmodel::Document& document, const PDFCompressionCancellationContext& cancellation) noexcept {
    try {
        return validateDocument(document, cancellation);
    } catch (...) {
        // qpdf resolves objects lazily and may throw on a damaged one; a
        // throwing cancellation callback ends the walk the same way.
        return false;
    }
}

}  // namespace media_compression::PDFTaggedStructureParentValidator
