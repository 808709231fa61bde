/*
 * Turns the objects of a PDF into canonical text, so that two documents can be compared by what
 * they say and not by how they were written. semanticValue dispatches on the type and recurses
 * through arrayText, semanticDictionary and dictionaryEntries, with consumeNode counting nodes on
 * the way. Dictionaries pass through fingerprint, which caches finished texts and notices when a
 * walk comes back on itself; pages become an index or a short signature, so the walk does not
 * spread over the page tree. The counters, the cache and the set of active dictionaries are shared
 * members, which reset must clear before a new text is started.
 */
#include "media_compression/pdf_semantic_inventory.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "media_compression/pdfmodel/pdf_number_text.hpp"
#include "support/cancellation.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Failure = SemanticPDFInventory::Failure;

[[noreturn]] void fail(Failure::Case failureCase) { throw Failure(failureCase); }

const char* descriptionOf(Failure::Case failureCase) {
    switch (failureCase) {
    case Failure::Case::limit: return "The document's structure exceeds the inventory's limits.";
    case Failure::Case::unknown: return "The document's structure could not be read.";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; without
    // it such a value would run off the end of the function.
    return "The document's structure could not be read.";
}

// Negative zero is written as zero wherever the grammar rounds.
double withoutNegativeZero(double value) { return value == 0 ? 0.0 : value; }

// The distance to the next double away from zero; the smallest subnormal
// at zero, so that a grid point at zero has a neighbourhood too.
double unitInLastPlace(double value) {
    // Working on the magnitude makes the step the same for both signs: stepping from -1 towards
    // positive infinity would move towards zero, where the spacing is half as wide. The value must
    // be finite, or the subtraction gives NaN.
    const double magnitude = std::fabs(value);
    return std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
}

// The keys of a page signature, in the order the text lists them.
constexpr std::string_view kPageSignatureKeys[] = {"MediaBox", "CropBox", "Rotate", "UserUnit", "StructParents"};

// A page reference or page signature: one token, delimited by itself.
bool isPageToken(std::string_view text) { return text.starts_with("page:") || text.starts_with("page-signature:"); }

// The match is exact, so a "Pages" node of the page tree is not taken for a page.
bool isPageDictionary(const PdfObj& dictionary) {
    const auto type = dictionary.get("Type");
    return type && type->name() == "Page";
}

}  // namespace

SemanticPDFInventory::Failure::Failure(Case failureCase)
    : support::Error(std::string(kSemanticPDFInventoryErrorDomain), static_cast<int>(failureCase),
                     descriptionOf(failureCase)),
      case_(failureCase) {}

// The kind is hashed along with the identity because one dictionary can have several texts, for
// example one as an action and one as a plain value.
std::size_t SemanticPDFInventory::MemoKeyHash::operator()(const MemoKey& key) const noexcept {
    return std::hash<std::uintptr_t>()(key.dictionary) * 31u + std::hash<std::string>()(key.kind);
}

// The canonicalizer may be null; destinationText then reads destinations without it. The reset
// gives the limits a value before the first walk.
SemanticPDFInventory::SemanticPDFInventory(const pdfmodel::Document& document,
                                           PDFCompressionCancellationContext cancellation,
                                           PDFDestinationCanonicalizer* destinationCanonicalizer)
    : document_(document), cancellation_(std::move(cancellation)), destinationCanonicalizer_(destinationCanonicalizer) {
    reset(Budget::standard);
}

// The two page indexes are kept, since they depend on the document alone, and workBudget_ is left
// as it stands, so its charges add up over several calls.
void SemanticPDFInventory::reset(Budget budget) {
    nodes_ = 0;
    bytes_ = 0;
    extensionStreamBytes_ = 0;
    limitContext_.reset();
    // The larger budget allows 64 times as much of both: 4096 * 64 = 262144 nodes and 262144 * 64
    // = 16777216 bytes.
    maximumNodes_ = budget == Budget::standard ? 4096 : 262144;
    maximumBytes_ = budget == Budget::standard ? 262144 : 16777216;
    active_.clear();
    // A cache hit costs no node, so texts kept from an earlier call would make the count depend on
    // what ran before.
    memoized_.clear();
    structurePaths_.clear();
    walkTrace_.clear();
}

// The context is stored before the throw and stays until the next reset, so it can still be read
// after the failure is caught. Control does not come back to the caller.
void SemanticPDFInventory::limit(std::string context) {
    limitContext_ = std::move(context);
    fail(Failure::Case::limit);
}

void SemanticPDFInventory::checkCancellation() const {
    if (cancellation_.isCancelled && cancellation_.isCancelled()) throw support::CancellationError();
}

// The limits are inclusive: with the standard budget node 4096 passes and node 4097 fails. The
// depth limit also bounds the recursion on the call stack. The shared work budget comes last, so a
// node refused by the inventory's own limits is not charged to it.
void SemanticPDFInventory::consumeNode(int depth) {
    checkCancellation();
    ++nodes_;
    if (nodes_ > maximumNodes_) limit("nodes=" + std::to_string(nodes_));
    if (depth > kMaximumDepth) limit("depth=" + std::to_string(depth));
    if (workBudget_ && !workBudget_->chargeNodes(1)) limit("work-budget");
}

void SemanticPDFInventory::chargeDecodedBytes(std::int64_t count) {
    if (workBudget_ && !workBudget_->chargeDecodedBytes(count)) limit("work-budget");
}

// Used for names, strings and dictionary keys, whose length the document decides. Numbers,
// booleans and the punctuation added while joining are not charged here.
std::string SemanticPDFInventory::bounded(std::string text) {
    chargeBytes(static_cast<std::int64_t>(text.size()));
    return text;
}

void SemanticPDFInventory::chargeBytes(std::int64_t count) {
    bytes_ += count;
    if (bytes_ > maximumBytes_) limit("bytes=" + std::to_string(bytes_));
}

// An object without an identity is refused, because fingerprint could neither cache it under a key
// of its own nor recognise it on a cycle.
std::uintptr_t SemanticPDFInventory::identityOf(const PdfObj& object) const {
    const auto identity = pdfmodel::objectIdentity(object);
    if (!identity) fail(Failure::Case::unknown);
    return *identity;
}

// The prefixes keep types apart: the name A gives "n:A" and the string A gives "s:A". A dictionary
// that is not a listed page is charged twice when its text is not cached yet, once here and once
// in fingerprint.
std::string SemanticPDFInventory::semanticValue(const PdfObj& object, int depth) {
    consumeNode(depth);
    const auto type = object.type();
    if (!type) fail(Failure::Case::unknown);
    switch (*type) {
    case PdfType::null: return "null";
    case PdfType::boolean: {
        const auto value = object.boolean();
        if (!value) fail(Failure::Case::unknown);
        return *value ? "b:1" : "b:0";
    }
    // Both types take the same path, so a width written as 612 and one written as 612.0 give the
    // same text.
    case PdfType::integer:
    case PdfType::real: {
        const auto value = object.number();
        if (!value) fail(Failure::Case::unknown);
        return semanticNumber(*value);
    }
    case PdfType::name: {
        const auto value = object.name();
        if (!value) fail(Failure::Case::unknown);
        return bounded("n:" + canonicalName(*value));
    }
    case PdfType::string: return bounded("s:" + object.text().value_or(""));
    case PdfType::array:
        return arrayText(object, [&](const PdfObj& element) { return semanticValue(element, depth + 1); });
    case PdfType::dictionary: return semanticDictionary(object, depth);
    case PdfType::stream: return appearanceStream(object, depth);
    case PdfType::other: break;
    }
    fail(Failure::Case::unknown);
}

// The page test comes first: a reference to a listed page ends here as its index, and the walk
// does not enter that page's own entries. A page dictionary that matches no listed page gets the
// signature instead.
std::string SemanticPDFInventory::semanticDictionary(const PdfObj& dictionary, int depth) {
    if (const auto index = pageIndex(dictionary)) return "page:" + std::to_string(*index);
    if (isPageDictionary(dictionary))
        return fingerprint(dictionary, "page-signature", depth, [&] { return pageSignature(dictionary, depth); });
    return fingerprint(dictionary, "semantic", depth, [&] {
        return dictionaryEntries(dictionary, [&](const std::string& key, const PdfObj& value) {
            return key + "=" + entryValue(value, depth + 1);
        });
    });
}

std::string SemanticPDFInventory::entryValue(const PdfObj& value, int depth) {
    // Braces keep the levels apart: an entry A holding a dictionary with B, followed by an outer
    // C, reads "A={B=n:x},C=n:y". Without them it would equal the text of an A that holds both B
    // and C.
    std::string text = semanticValue(value, depth);
    // In braces: the entries of a dictionary nested in another must not
    // read as entries of the outer one.
    if (value.is(PdfType::dictionary) && !isPageToken(text)) return "{" + text + "}";
    return text;
}

// Two names A and B give "n:A,n:B". A name followed by an array of two names gives
// "[n:A,[n:B,n:C]]": the inner array is bracketed as an element, and that sets nested, which
// brackets the whole.
std::string SemanticPDFInventory::arrayText(const PdfObj& array,
                                            const std::function<std::string(const PdfObj&)>& elementText) {
    const auto count = array.arraySize();
    if (!count) fail(Failure::Case::unknown);
    std::string text;
    bool nested = false;
    for (std::size_t index = 0; index < *count; ++index) {
        const auto element = array.at(index);
        // A missing element is a failure and not a gap, since skipping it would shift the later
        // ones and could make different arrays read alike.
        if (!element) fail(Failure::Case::unknown);
        if (index > 0) text += ",";
        std::string elementValue = elementText(*element);
        if (element->is(PdfType::array)) {
            nested = true;
            elementValue = "[" + elementValue + "]";
        } else if (element->is(PdfType::dictionary) && !isPageToken(elementValue)) {
            nested = true;
            elementValue = "{" + elementValue + "}";
        }
        text += elementValue;
    }
    // An array of plain values keeps its flat form; one that nests is
    // delimited too, so that it cannot read as the values around it.
    return nested ? "[" + text + "]" : text;
}

// The transform turns one entry into its text, and an empty result drops the entry without leaving
// a comma. Callers use this to leave keys out.
std::string SemanticPDFInventory::dictionaryEntries(const PdfObj& dictionary, const EntryTransform& transform) {
    const auto entries = pdfmodel::rawEntries(dictionary);
    if (!entries) fail(Failure::Case::unknown);
    std::vector<std::string> texts;
    texts.reserve(entries->size());
    for (const auto& [key, value] : *entries) {
        // Called for the charge alone; the returned copy is not needed. Keys the transform later
        // drops are charged too.
        bounded(key);
        std::string text = transform(key, value);
        if (!text.empty()) texts.push_back(std::move(text));
    }
    // Sorting removes the order in which the entries are stored, so B before A and A before B both
    // give "A=...,B=...".
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (index > 0) joined += ",";
        joined += texts[index];
    }
    return joined;
}

// Looks in the cache, then marks the dictionary as being walked, builds the text and stores it.
// The depth is not part of the key, so a text built near the top is reused further down. A build
// that throws stores nothing.
std::string SemanticPDFInventory::fingerprint(const PdfObj& dictionary, const std::string& kind, int depth,
                                              const std::function<std::string()>& build) {
    MemoKey key{identityOf(dictionary), kind};
    if (const auto found = memoized_.find(key); found != memoized_.end()) return found->second;
    consumeNode(depth);
    // The mark is the identity alone, without the kind. A build that asks for another kind of text
    // for its own dictionary therefore also counts as a cycle.
    if (!active_.insert(key.dictionary).second) {
        // A dictionary with a recorded path can be named by it, so that cycle becomes text and the
        // walk goes on; other cycles end at the limit.
        if (const auto path = structurePaths_.find(key.dictionary); path != structurePaths_.end())
            return "cycle:" + path->second;
        std::string trace;
        // The context shows at most the last twelve steps: with 15 in the trace it starts at index
        // 3.
        const std::size_t first = walkTrace_.size() > 12 ? walkTrace_.size() - 12 : 0;
        for (std::size_t index = first; index < walkTrace_.size(); ++index) {
            if (index > first) trace += "/";
            trace += walkTrace_[index];
        }
        limit("cycle:" + kind + "@" + trace);
    }
    std::string text;
    try {
        text = build();
    } catch (...) {
        // Left in the set, the identity would make a later visit look like a cycle, should the
        // caller catch the failure and go on without a reset.
        active_.erase(key.dictionary);
        throw;
    }
    active_.erase(key.dictionary);
    return memoized_.emplace(std::move(key), std::move(text)).first->second;
}

// Built on first use and kept across resets, so it relies on the document's pages staying as they
// are.
const std::map<std::uintptr_t, std::size_t>& SemanticPDFInventory::pointerPageIndex() {
    if (!pointerPageIndex_) {
        std::map<std::uintptr_t, std::size_t> index;
        for (std::size_t page = 0; page < document_.pageCount(); ++page) {
            // A dictionary that two pages share is the later page.
            if (const auto identity = pdfmodel::objectIdentity(document_.page(page))) index[*identity] = page;
        }
        pointerPageIndex_ = std::move(index);
    }
    return *pointerPageIndex_;
}

const std::map<long long, std::size_t>& SemanticPDFInventory::structParentsPageIndex() {
    if (!structParentsPageIndex_) {
        std::map<long long, std::size_t> index;
        std::set<long long> shared;
        for (std::size_t page = 0; page < document_.pageCount(); ++page) {
            const auto number = document_.page(page).get("StructParents");
            if (!number || !number->is(PdfType::integer)) continue;
            const auto value = number->integer();
            if (!value) continue;
            // The number is noted and not erased at once: if the second page carrying 5 removed
            // it, a third page would enter it again as if it were unique. With 5, 7 and 5 on pages
            // 0 to 2, only 7 for page 1 remains.
            if (!index.emplace(*value, page).second) shared.insert(*value);
        }
        // A number that several pages carry identifies none of them.
        for (const long long value : shared) index.erase(value);
        structParentsPageIndex_ = std::move(index);
    }
    return *structParentsPageIndex_;
}

// Tries the object's identity first. A page dictionary that is not itself in the page list can
// still be placed by its StructParents number, provided exactly one listed page carries it;
// otherwise there is no index.
std::optional<std::size_t> SemanticPDFInventory::pageIndex(const PdfObj& dictionary) {
    const auto identity = pdfmodel::objectIdentity(dictionary);
    if (identity) {
        const auto& byPointer = pointerPageIndex();
        if (const auto found = byPointer.find(*identity); found != byPointer.end()) return found->second;
    }
    if (!isPageDictionary(dictionary)) return std::nullopt;
    const auto number = dictionary.get("StructParents");
    if (!number || !number->is(PdfType::integer)) return std::nullopt;
    const auto value = number->integer();
    if (!value) return std::nullopt;
    const auto& byNumber = structParentsPageIndex();
    if (const auto found = byNumber.find(*value); found != byNumber.end()) return found->second;
    return std::nullopt;
}

// Reads a fixed set of plain page keys in table order and skips absent ones, so a page with none
// of them gives "page-signature:{}". The opening words must match what isPageToken looks for, or
// the token would be put in braces again.
std::string SemanticPDFInventory::pageSignature(const PdfObj& dictionary, int depth) {
    std::string text = "page-signature:{";
    bool first = true;
    for (const std::string_view key : kPageSignatureKeys) {
        const auto value = dictionary.get(key);
        if (!value) continue;
        if (!first) text += ",";
        first = false;
        text += std::string(key) + "=" + semanticValue(*value, depth + 1);
    }
    return text + "}";
}

// Rounds to thousandths: 1.23456 becomes 1.235, and -0.0004 becomes 0 and not -0.
std::string semanticNumber(double value) {
    return "r:" + pdfmodel::numberText(withoutNegativeZero(std::round(value * 1000) / 1000));
}

// Drops the tag of a subset font, six capitals and a plus, since writers choose it freely:
// "ABCDEF+Helvetica" gives "Helvetica". A name that is nothing but the tag is kept, so the result
// does not become empty.
std::string canonicalName(std::string_view name) {
    if (name.size() <= 7 || name[6] != '+') return std::string(name);
    for (std::size_t index = 0; index < 6; ++index)
        if (name[index] < 'A' || name[index] > 'Z') return std::string(name);
    return std::string(name.substr(7));
}

// The key picks the rounding: hundredths for Rect, so 10.126 becomes 10.13, the grid of quadPoint
// for QuadPoints, and thousandths for the rest.
std::string annotationReal(double value, std::string_view key) {
    // Rectangles keep a negative zero: hundredths are the rectangle's own
    // rounding, not the grammar's.
    if (key == "Rect") return "r:" + pdfmodel::numberText(std::round(value * 100) / 100);
    if (key == "QuadPoints") return "r:" + pdfmodel::numberText(PDFAnnotationCoordinate::quadPoint(value));
    return semanticNumber(value);
}

// Puts a coordinate on a grid of 1/500 by rounding down: 1.2345 * 500 = 617.25 becomes 617, which
// is 1.234. Down means towards negative infinity, so -1.2345 becomes -1.236.
double PDFAnnotationCoordinate::quadPoint(double value) {
    double scaled = value * 500;
    // A value so large that scaling overflows is returned unchanged, as are infinity and NaN.
    if (!std::isfinite(scaled)) return value;
    const double nearest = std::round(scaled);
    // Values a few bits below a grid point come from arithmetic noise in
    // the writer, not from a different position.
    if (std::fabs(scaled - nearest) <= 2 * std::max(unitInLastPlace(scaled), unitInLastPlace(nearest)))
        scaled = nearest;
    return withoutNegativeZero(std::floor(scaled) / 500);
}

}  // namespace media_compression
