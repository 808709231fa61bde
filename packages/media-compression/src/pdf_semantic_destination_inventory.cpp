/*
 * Builds one text that describes a PDF's named destinations, independent of object numbers.
 * Definitions are gathered from the catalog's Dests dictionary and its Names tree into one sorted
 * map, which is cached; each value is then followed through names and dictionaries to an explicit
 * array and rendered by the canonicalizer. Node and byte counters are shared by both stages, and
 * sets of open tree nodes and names stop loops. Anything malformed or ambiguous throws a Failure,
 * so no partial inventory is returned.
 */
#include "media_compression/pdf_semantic_destination_inventory.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <tuple>
#include <utility>

#include "support/sha256.hpp"
#include "support/unicode.hpp"
#include "walk_path_exit.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Failure = PDFSemanticDestinationInventory::Failure;

struct FitForm {
    std::string_view name;
    std::size_t count;  // page, fit name and operands
};

// The count must match exactly: XYZ takes three operands, so its array has 5 elements, with null
// written out for a value that is left open.
constexpr std::array<FitForm, 8> kFits{{
    {"XYZ", 5}, {"Fit", 2}, {"FitH", 3}, {"FitV", 3}, {"FitR", 6}, {"FitB", 2}, {"FitBH", 3}, {"FitBV", 3},
}};

// Being noreturn, it may end a function that returns a value, as in pageIndex and canonicalTarget.
[[noreturn]] void fail(Failure::Case failureCase) { throw Failure(failureCase); }

const char* descriptionOf(Failure::Case failureCase) {
    switch (failureCase) {
    case Failure::Case::limit: return "The named destinations exceed the inventory's limits.";
    case Failure::Case::unknown: return "The named destinations could not be read.";
    }
    return "The named destinations could not be read.";
}

PDFDestinationCanonicalizer& ownCanonicalForm() {
    // Stateless, so one instance serves every thread.
    static PDFDefaultDestinationCanonicalizer canonicalizer;
    return canonicalizer;
}

std::uintptr_t identityOf(const PdfObj& object) {
    const auto identity = pdfmodel::objectIdentity(object);
    if (!identity) fail(Failure::Case::unknown);
    return *identity;
}

}  // namespace

PDFSemanticDestinationInventory::Failure::Failure(Case failureCase)
    : support::Error(std::string(kPDFSemanticDestinationInventoryErrorDomain), static_cast<int>(failureCase),
                     descriptionOf(failureCase)),
      case_(failureCase) {}

std::string destinationRealNumber(double value) {
    // 2^63: the first value above the signed 64-bit range.
    constexpr double kIntegerBound = 9223372036854775808.0;
    // Whole numbers take the integer spelling, so the real 72.0 and the integer 72 both give i:72,
    // and -0.0 gives i:0. The upper bound is exclusive because 2^63 itself would not fit the cast.
    if (std::trunc(value) == value && value >= -kIntegerBound && value < kIntegerBound)
        return "i:" + std::to_string(static_cast<long long>(value));
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so 0.5 gives r:0.5 whatever the locale; 64 characters are ample for that.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return "r:" + std::string(buffer, end);
}

std::string destinationRawKey(std::string_view bytes) {
    // Hex keeps the separators of the inventory text out of the names: the name "A=" cannot be
    // confused with a key and its equals sign.
    return "raw:" + support::hexString(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

PDFSemanticDestinationInventory::PDFSemanticDestinationInventory(const pdfmodel::Document& document,
                                                                 PDFCompressionCancellationContext cancellation)
    : PDFSemanticDestinationInventory(document, std::move(cancellation), ownCanonicalForm()) {}

PDFSemanticDestinationInventory::PDFSemanticDestinationInventory(const pdfmodel::Document& document,
                                                                 PDFCompressionCancellationContext cancellation,
                                                                 PDFDestinationCanonicalizer& canonicalize)
    : document_(document), cancellation_(std::move(cancellation)), canonicalize_(canonicalize) {}

void PDFSemanticDestinationInventory::poll() const {
    // An empty isCancelled function means that the walk cannot be cancelled.
    if (cancellation_.isCancelled && cancellation_.isCancelled()) throw support::CancellationError();
}

void PDFSemanticDestinationInventory::countNode(int depth) {
    // The count runs on across gathering and resolving and is not reset between them, so it bounds
    // the total work; depth bounds only the current chain of nested calls.
    ++nodes_;
    if (nodes_ > kMaximumNodes || depth > kMaximumDepth) fail(Failure::Case::limit);
}

void PDFSemanticDestinationInventory::countText(std::string_view text) {
    bytes_ += static_cast<std::int64_t>(text.size());
    if (bytes_ > kMaximumBytes) fail(Failure::Case::limit);
}

// Entries have the form key=value and are joined by bars, as in values:raw:41=...|raw:42=... for
// the names A and B. A document without named destinations gives just "values:".
std::string PDFSemanticDestinationInventory::inventory() {
    poll();
    const Definitions& definitions = destinationDefinitions();
    std::string text = "values:";
    bool first = true;
    // A std::map holds its keys in byte order, which for these ASCII keys
    // is the order of the names' bytes.
    for (const auto& [key, value] : definitions) {
        countText(key);
        if (!first) text += "|";
        first = false;
        text += key + "=" + canonical(value, 0);
    }
    return text;
}

const PDFSemanticDestinationInventory::Definitions& PDFSemanticDestinationInventory::destinationDefinitions() {
    // The map is complete before any value is resolved, because canonical looks names up through
    // this same method and must find the cache filled.
    if (cachedDefinitions_) return *cachedDefinitions_;
    const auto root = document_.trailer().get("Root");
    if (!root || !root->is(PdfType::dictionary)) fail(Failure::Case::unknown);
    const PdfObj& catalog = *root;
    Definitions definitions;
    if (const auto legacy = catalog.get("Dests")) {
        if (!legacy->is(PdfType::dictionary)) fail(Failure::Case::unknown);
        collectLegacy(*legacy, definitions, 0);
    }
    // Names from the tree join the map that already holds the older dictionary's entries, so a
    // name defined in both places is a duplicate and fails.
    if (const auto names = catalog.get("Names")) {
        if (!names->is(PdfType::dictionary)) fail(Failure::Case::unknown);
        if (const auto tree = names->get("Dests")) {
            if (!tree->is(PdfType::dictionary)) fail(Failure::Case::unknown);
            collectNameTree(*tree, definitions, 0, true);
        }
    }
    // Stored only after both sources were read without error, so a failed read leaves no
    // half-filled cache.
    cachedDefinitions_ = std::move(definitions);
    return *cachedDefinitions_;
}

void PDFSemanticDestinationInventory::collectLegacy(const PdfObj& dictionary, Definitions& into, int depth) {
    poll();
    countNode(depth);
    const auto entries = pdfmodel::rawEntries(dictionary);
    if (!entries) fail(Failure::Case::unknown);
    for (const auto& [name, value] : *entries) {
        // A name is text: bytes that are no valid UTF-8 are repaired first,
        // so two names that differ only there are one key.
        std::string key = destinationRawKey(support::toValidUTF8(name));
        countText(key);
        // emplace refuses a key that is already present. Two names that become equal through the
        // UTF-8 repair therefore end the inventory, instead of one silently winning.
        if (!into.emplace(std::move(key), value).second) fail(Failure::Case::unknown);
    }
}

// Gathers one node and its descendants into the map and returns the first and last key found
// there. The caller uses that range to check the order of neighbouring kids, and the node's own
// Limits are compared with it.
PDFSemanticDestinationInventory::KeyRange PDFSemanticDestinationInventory::collectNameTree(const PdfObj& node,
                                                                                           Definitions& into,
                                                                                           int depth, bool isRoot) {
    poll();
    countNode(depth);
    const std::uintptr_t identity = identityOf(node);
    // The insert fails when this node is still being walked further up, which stops a Kids entry
    // that leads back to an ancestor. Such a loop is reported as limit, not as unknown.
    if (!activeTrees_.insert(identity).second) fail(Failure::Case::limit);
    const WalkPathExit onPath(activeTrees_, identity);
    const auto names = node.get("Names");
    const auto kids = node.get("Kids");
    // A node must have exactly one of the two: both or neither is a failure.
    if (names.has_value() == kids.has_value()) fail(Failure::Case::unknown);

    KeyRange range;
    if (names) {
        // Names holds key and value in turn, so an odd length is malformed. An empty array fails
        // as well, even at the root.
        const auto count = names->arraySize();
        if (!count || *count < 2 || *count % 2 != 0) fail(Failure::Case::unknown);
        for (std::size_t index = 0; index < *count; index += 2) {
            const auto key = names->at(index);
            const auto value = names->at(index + 1);
            if (!key || !value || !key->type() || !value->type() || !key->is(PdfType::string))
                fail(Failure::Case::unknown);
            std::string name = destinationName(*key);
            // Keys must rise strictly. Comparing the hex texts gives the byte order, since each
            // byte takes two digits: raw:41 comes before raw:4142, which comes before raw:42.
            if (index > 0 && !(name > range.last)) fail(Failure::Case::unknown);
            if (index == 0) range.first = name;
            range.last = name;
            if (!into.emplace(std::move(name), *value).second) fail(Failure::Case::unknown);
        }
    } else {
        const auto count = kids->arraySize();
        if (!count || *count == 0) fail(Failure::Case::unknown);
        for (std::size_t index = 0; index < *count; ++index) {
            const auto kid = kids->at(index);
            if (!kid || !kid->is(PdfType::dictionary)) fail(Failure::Case::unknown);
            KeyRange child = collectNameTree(*kid, into, depth + 1, false);
            // Ranges of neighbouring kids may not touch or overlap: after a kid that ends at
            // raw:43, the next must begin above raw:43.
            if (index > 0 && !(child.first > range.last)) fail(Failure::Case::unknown);
            if (index == 0) range.first = std::move(child.first);
            range.last = std::move(child.last);
        }
    }
    const auto limits = nameTreeLimits(node);
    // Only the root may go without Limits. Where they are present, even on the root, they must
    // equal the range actually found and not merely enclose it.
    if (!limits && !isRoot) fail(Failure::Case::unknown);
    if (limits && (limits->first != range.first || limits->last != range.last)) fail(Failure::Case::unknown);
    return range;
}

std::optional<PDFSemanticDestinationInventory::KeyRange> PDFSemanticDestinationInventory::nameTreeLimits(
    const PdfObj& node) {
    const auto limits = node.get("Limits");
    // Only an absent entry gives nullopt; one that is present but malformed fails, so the root
    // cannot pass with broken Limits.
    if (!limits) return std::nullopt;
    if (limits->arraySize() != std::size_t{2}) fail(Failure::Case::unknown);
    const auto low = limits->at(0);
    const auto high = limits->at(1);
    if (!low || !high || !low->is(PdfType::string) || !high->is(PdfType::string)) fail(Failure::Case::unknown);
    KeyRange range;
    range.first = destinationName(*low);
    range.last = destinationName(*high);
    return range;
}

// Gives strings and names one key space, so a reference by name /A or by string (A) looks up
// raw:41 either way. Names get the same UTF-8 repair as in collectLegacy, without which such a
// lookup could miss; string bytes are kept as they are.
std::string PDFSemanticDestinationInventory::destinationName(const PdfObj& nameOrString) {
    std::string key;
    if (const auto bytes = nameOrString.stringBytes()) {
        key = destinationRawKey(*bytes);
    } else if (const auto name = nameOrString.name()) {
        key = destinationRawKey(support::toValidUTF8(*name));
    } else {
        fail(Failure::Case::unknown);
    }
    countText(key);
    return key;
}

// Follows a destination until it reaches an explicit array. A string at depth 0 that leads to a
// dictionary whose D is an array visits depths 0, 1 and 2, and the array's parts are then counted
// at depth 3.
std::string PDFSemanticDestinationInventory::canonical(const PdfObj& destination, int depth) {
    poll();
    countNode(depth);
    switch (destination.type().value_or(PdfType::other)) {
    case PdfType::name:
    case PdfType::string: {
        std::string key = destinationName(destination);
        // A name met again while it is still being resolved is a loop: A pointing to B and B back
        // to A ends here with limit.
        if (!resolvingNames_.insert(key).second) fail(Failure::Case::limit);
        const WalkPathExit resolving(resolvingNames_, key);
        const Definitions& definitions = destinationDefinitions();
        const auto found = definitions.find(key);
        // A reference to an undefined name fails the whole inventory and is not skipped.
        if (found == definitions.end()) fail(Failure::Case::unknown);
        return canonical(found->second, depth + 1);
    }
    case PdfType::dictionary: {
        const auto target = destination.get("D");
        if (!target) fail(Failure::Case::unknown);
        return canonical(*target, depth + 1);
    }
    case PdfType::array: return canonicalArray(destination, depth + 1);
    default: fail(Failure::Case::unknown);
    }
}

std::string PDFSemanticDestinationInventory::canonicalArray(const PdfObj& array, int depth) {
    const auto count = array.arraySize();
    if (!count || *count < 2) fail(Failure::Case::unknown);
    const auto page = array.at(0);
    const auto fitName = array.at(1);
    if (!page || !page->type() || !fitName) fail(Failure::Case::unknown);
    const auto fit = fitName->name();
    if (!fit) fail(Failure::Case::unknown);
    bool known = false;
    // Name and length must match in the same row: [page /XYZ 72 720] has 4 elements and fits none,
    // while [page /XYZ 72 720 null] passes.
    for (const auto& form : kFits) known = known || (form.name == *fit && form.count == *count);
    if (!known) fail(Failure::Case::unknown);

    PDFResolvedDestination resolved;
    // The user unit travels beside the text, so the canonicalizer can take it into account
    // although the target string does not show it.
    std::tie(resolved.target, resolved.userUnit) = canonicalTarget(*page, depth);
    for (std::size_t index = 2; index < *count; ++index) {
        const auto operand = array.at(index);
        if (!operand || !operand->type()) fail(Failure::Case::unknown);
        resolved.coordinates.push_back(canonicalCoordinate(*operand, depth));
    }
    countText(*fit);
    resolved.fit = *fit;
    return canonicalize_.canonical(resolved);
}

std::pair<std::string, std::optional<double>> PDFSemanticDestinationInventory::canonicalTarget(const PdfObj& target,
                                                                                                int depth) {
    poll();
    countNode(depth);
    // A dictionary must be a page of this document, so its third page gives page:2 with a unit of
    // 1.0 unless the page sets one. A plain integer 2 gives remote-page:2 without a unit, as no
    // page is at hand to read it from.
    if (target.is(PdfType::dictionary)) {
        const std::size_t index = pageIndex(target);
        double unit = 1.0;
        // The page's own entry: a user unit is not inherited.
        if (const auto entry = target.get("UserUnit")) {
            const auto value = entry->number();
            if (!value || !std::isfinite(*value) || !(*value > 0)) fail(Failure::Case::unknown);
            unit = *value;
        }
        return {"page:" + std::to_string(index), unit};
    }
    if (const auto remote = target.integer(); remote && *remote >= 0)
        return {"remote-page:" + std::to_string(*remote), std::nullopt};
    fail(Failure::Case::unknown);
}

std::size_t PDFSemanticDestinationInventory::pageIndex(const PdfObj& page) {
    // A page is found by identity, never by object number: a copy of a page
    // dictionary is no page of the document, and a rewrite that renumbers
    // the objects keeps every target.
    if (!pageIdentities_) {
        // Filled in a local vector first, so a page without an identity throws before the cache is
        // set. Later targets reuse the list.
        std::vector<std::uintptr_t> identities;
        for (std::size_t index = 0; index < document_.pageCount(); ++index)
            identities.push_back(identityOf(document_.page(index)));
        pageIdentities_ = std::move(identities);
    }
    const std::uintptr_t wanted = identityOf(page);
    for (std::size_t index = 0; index < pageIdentities_->size(); ++index) {
        poll();
        if ((*pageIdentities_)[index] == wanted) return index;
    }
    fail(Failure::Case::unknown);
}

// Pairs the text used for comparison with the numeric value. A null operand has no number, which
// keeps it distinct from 0.
PDFResolvedDestination::Coordinate PDFSemanticDestinationInventory::canonicalCoordinate(const PdfObj& operand,
                                                                                       int depth) {
    poll();
    countNode(depth);
    switch (operand.type().value_or(PdfType::other)) {
    case PdfType::null: return {"null", std::nullopt};
    case PdfType::integer: {
        const auto value = operand.integer();
        if (!value) fail(Failure::Case::unknown);
        // The text keeps every digit, while the double beside it may round integers beyond 2^53.
        return {"i:" + std::to_string(*value), static_cast<double>(*value)};
    }
    case PdfType::real: {
        // Absent when the spelling is no finite number.
        const auto value = operand.real();
        if (!value) fail(Failure::Case::unknown);
        return {destinationRealNumber(*value), *value};
    }
    default: fail(Failure::Case::unknown);
    }
}

}  // namespace media_compression
