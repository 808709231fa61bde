/*
 * Checks that a document's outline is a consistent doubly linked tree. validate looks up the root
 * and hands it to a Walk, where walkSiblings follows Next along one level and calls walkChildren,
 * which descends through First and back into walkSiblings. Each level returns its number of
 * visible items and its last item, which the level above compares with its own Count and Last. A
 * missing outline passes, while the first disagreement ends the whole walk with a failure.
 */
#include "media_compression/pdf_outline_topology_validator.hpp"

#include <cstdint>
#include <optional>
#include <set>

#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression::PDFOutlineTopologyValidator {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

// One key of an item: no entry, a dictionary, or an entry of another type
// (a null value included).
struct Lookup {
    enum class Kind { absent, dictionary, malformed };
    Kind kind = Kind::absent;
    PdfObj value;
};

Lookup dictionary(const PdfObj& item, const char* key) {
    const auto value = item.get(key);
    if (!value) return {};
    if (!value->is(PdfType::dictionary)) return {Lookup::Kind::malformed, {}};
    return {Lookup::Kind::dictionary, *value};
}

// An object without an identity matches nothing, not even itself, so links to such objects fail
// the checks.
bool sameItem(const PdfObj& a, const PdfObj& b) {
    const auto left = pdfmodel::objectIdentity(a);
    return left && left == pdfmodel::objectIdentity(b);
}

// A chain of siblings: its visible items and its last item.
struct Chain {
    std::int64_t visible = 0;
    PdfObj last;
};

class Walk {
public:
    bool validateRoot(const PdfObj& root);

private:
    std::optional<Chain> walkSiblings(PdfObj item, const PdfObj& parent, int depth);
    std::optional<Chain> walkChildren(const PdfObj& item, int depth);

    std::int64_t visited_ = 0;
    // Holds the current item and its ancestors, which catches a First link that leads back up. A
    // loop through Next is caught by the Prev check, since an item reached twice would need two
    // different Prev values.
    std::set<std::uintptr_t> path_;
};

bool Walk::validateRoot(const PdfObj& root) {
    const Lookup first = dictionary(root, "First");
    const Lookup last = dictionary(root, "Last");
    const auto count = root.get("Count");
    if (first.kind == Lookup::Kind::dictionary && last.kind == Lookup::Kind::dictionary) {
        const auto chain = walkSiblings(first.value, root, 0);
        if (!chain || !sameItem(chain->last, last.value)) return false;
        if (!count) return true;
        const auto value = count->is(PdfType::integer) ? count->integer() : std::nullopt;
        // For two top-level items, one of them open with three visible children, the root's Count
        // must be 2 + 3 = 5.
        return value && *value >= 0 && *value == chain->visible;
    }
    // Reached unless both links are dictionaries; a First without a Last, or the reverse, is
    // refused, and only an outline with neither goes on.
    if (first.kind != Lookup::Kind::absent || last.kind != Lookup::Kind::absent) return false;
    // With no items, a Count that is not an integer is let through, while an integer must be 0.
    if (!count || !count->is(PdfType::integer)) return true;
    return count->integer() == 0;
}

std::optional<Chain> Walk::walkSiblings(PdfObj item, const PdfObj& parent, int depth) {
    if (depth > kMaximumDepth) return std::nullopt;
    std::optional<PdfObj> previous;
    Chain chain;
    for (;;) {
        // Counts items over the whole walk, not per level, so the cap bounds the total work.
        if (++visited_ > kMaximumItems) return std::nullopt;
        const auto identity = pdfmodel::objectIdentity(item);
        if (!identity || !path_.insert(*identity).second) return std::nullopt;

        const Lookup itemParent = dictionary(item, "Parent");
        // Parent must name the very object this level was entered from, which stops a chain from
        // straying into another item's children.
        if (itemParent.kind != Lookup::Kind::dictionary || !sameItem(itemParent.value, parent)) return std::nullopt;

        const Lookup prev = dictionary(item, "Prev");
        if (prev.kind == Lookup::Kind::malformed) return std::nullopt;
        // The first item of a level must have no Prev; each later one must have a Prev that names
        // the item just left.
        if (prev.kind == Lookup::Kind::dictionary ? !previous || !sameItem(prev.value, *previous) : previous.has_value())
            return std::nullopt;

        const auto children = walkChildren(item, depth);
        if (!children) return std::nullopt;

        chain.visible += 1;
        if (const auto count = item.get("Count")) {
            const auto value = count->is(PdfType::integer) ? count->integer() : std::nullopt;
            if (!value) return std::nullopt;
            // The magnitude is the number of descendants an open item shows;
            // a closed item's negative count says how many it would show.
            // No walk holds more than kMaximumItems, and bounding the value
            // first keeps the magnitude of INT64_MIN from overflowing.
            if (*value < -kMaximumItems || *value > kMaximumItems) return std::nullopt;
            if ((*value < 0 ? -*value : *value) != children->visible) return std::nullopt;
            // An item whose children show 3 adds 1 + 3 = 4 with a Count of 3, but only 1 with a
            // Count of -3 or with no Count, because its children are then not shown.
            if (*value > 0) chain.visible += children->visible;
        }

        const Lookup next = dictionary(item, "Next");
        if (next.kind == Lookup::Kind::malformed) return std::nullopt;
        // The next sibling is not a descendant of this item, so the item leaves the path first.
        // Failing returns may leave entries behind, as they end the whole walk.
        path_.erase(*identity);
        if (next.kind == Lookup::Kind::absent) {
            chain.last = item;
            return chain;
        }
        previous = item;
        item = next.value;
    }
}

std::optional<Chain> Walk::walkChildren(const PdfObj& item, int depth) {
    const Lookup first = dictionary(item, "First");
    const Lookup last = dictionary(item, "Last");
    if (first.kind == Lookup::Kind::malformed) return std::nullopt;
    if (first.kind == Lookup::Kind::absent) {
        if (last.kind != Lookup::Kind::absent) return std::nullopt;
        // A leaf shows no descendants, so its Count, if present, has to be 0.
        return Chain{0, item};
    }
    if (last.kind != Lookup::Kind::dictionary) return std::nullopt;
    const auto chain = walkSiblings(first.value, item, depth + 1);
    if (!chain || !sameItem(chain->last, last.value)) return std::nullopt;
    return chain;
}

}  // namespace

bool validate(const pdfmodel::Document& document) noexcept {
    try {
        const Lookup root = dictionary(document.catalog(), "Outlines");
        if (root.kind == Lookup::Kind::absent) return true;
        if (root.kind == Lookup::Kind::malformed) return false;
        Walk walk;
        return walk.validateRoot(root.value);
    } catch (...) {
        // qpdf resolves objects lazily and may throw on a damaged one.
        return false;
    }
}

}  // namespace media_compression::PDFOutlineTopologyValidator
