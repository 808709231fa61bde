/*
 * Searches the dictionaries reachable from a PDF catalog for one that satisfies a predicate. Each
 * public question resets the shared state, then a depth-first walk passes between containsFeature,
 * which tests a dictionary and gathers its values, and containsFeatureInObject, which descends
 * into arrays and streams. The visited sets and the counters span the whole walk, so cycles end
 * and the total work is bounded. Any result other than notFound stops the walk; limited means that
 * it ended without an answer.
 */
#include "media_compression/pdf_catalog_feature_traversal.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "support/cancellation.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Result = PDFCatalogFeatureTraversal::Result;

// Links that lead back up the tree or into page content, which the scans of
// pages cover; only the graphics question follows them.
constexpr std::array<std::string_view, 4> kSkippedKeys{"Parent", "Resources", "Contents", "StructTreeRoot"};

bool isName(const PdfObj& dictionary, std::string_view key, std::string_view expected) {
    const auto value = dictionary.get(key);
    if (!value) return false;
    const auto name = value->name();
    return name && *name == expected;
}

// The values of one dictionary that the walk may still take: within the
// walk's remaining object and key-byte budget, in enumeration order.
struct DictionaryObjectCollector {
    std::int64_t maximumKeyBytes = 0;
    std::int64_t maximumObjects = 0;
    bool followsAllKeys = false;
    std::vector<PdfObj> objects;
    std::int64_t keyBytes = 0;
    bool wasLimited = false;

    // Skipped keys cost no budget and never set wasLimited. Once a value has been turned away, a
    // later one with a shorter key may still be taken, but containsFeature then discards the whole
    // collection.
    void collect(const std::string& key, const PdfObj& value) {
        if (!followsAllKeys && std::find(kSkippedKeys.begin(), kSkippedKeys.end(), key) != kSkippedKeys.end())
            return;
        const auto length = static_cast<std::int64_t>(key.size());
        if (static_cast<std::int64_t>(objects.size()) < maximumObjects && keyBytes + length <= maximumKeyBytes) {
            keyBytes += length;
            objects.push_back(value);
        } else {
            wasLimited = true;
        }
    }
};

}  // namespace

// Without this, the catalog would still count as visited from the previous question and the next
// one would answer notFound at once.
void PDFCatalogFeatureTraversal::reset() {
    visitedDictionaries_.clear();
    visitedArrays_.clear();
    nodes_ = 0;
    arrayEntries_ = 0;
    keyBytes_ = 0;
    followsAllKeys_ = false;
}

// Cancellation reads as limited instead of throwing. When cancellation_ is set it alone decides,
// and the current stop token is asked only without it. The dictionary bound is one below the
// maximum so that the next dictionary to be counted still fits.
bool PDFCatalogFeatureTraversal::withinBudget(int depth) const {
    const bool cancelled =
        cancellation_ ? cancellation_->isCancelled() : support::currentStopToken().stop_requested();
    return !cancelled && depth <= kMaximumDepth &&
           nodes_ <= kMaximumDictionaries - 1 && keyBytes_ <= kMaximumKeyBytes;
}

Result PDFCatalogFeatureTraversal::question(const PdfObj& catalog, const Predicate& predicate) {
    return containsFeature(catalog, 0, predicate);
}

Result PDFCatalogFeatureTraversal::containsSignature(const PdfObj& catalog) {
    reset();
    return question(catalog, [](const PdfObj& dictionary) {
        // A signature dictionary may omit Type, so ByteRange together with Contents also counts.
        // The predicate asks the dictionary itself, so it sees Contents although the walk does not
        // follow that key.
        return isName(dictionary, "Type", "Sig") || isName(dictionary, "FT", "Sig") ||
               (dictionary.has("ByteRange") && dictionary.has("Contents"));
    });
}

Result PDFCatalogFeatureTraversal::containsJavaScript(const PdfObj& catalog) {
    reset();
    return question(catalog, [](const PdfObj& dictionary) {
        return isName(dictionary, "S", "JavaScript") || dictionary.has("JS");
    });
}

Result PDFCatalogFeatureTraversal::containsEmbeddedFile(const PdfObj& catalog) {
    reset();
    return question(catalog, [](const PdfObj& dictionary) {
        return dictionary.has("AF") || dictionary.has("EF") || isName(dictionary, "Subtype", "FileAttachment") ||
               isName(dictionary, "Type", "EmbeddedFile");
    });
}

Result PDFCatalogFeatureTraversal::containsUninspectedGraphics(const PdfObj& catalog, const Inspected& inspected) {
    reset();
    // Has to come after reset, which clears the flag; with it the walk also enters the links in
    // kSkippedKeys, such as page resources.
    followsAllKeys_ = true;
    return question(catalog, [&inspected](const PdfObj& dictionary) {
        if (dictionary.has("AP") || dictionary.has("PatternType") || isName(dictionary, "Subtype", "Type3"))
            return true;
        // An image or form that `inspected` accepts is no hit, and the walk goes on into its
        // entries. An XObject with neither subtype falls through to the last test and counts as
        // found.
        if (isName(dictionary, "Subtype", "Image") || isName(dictionary, "Subtype", "Form"))
            return !inspected(dictionary);
        return isName(dictionary, "Type", "XObject");
    });
}

bool PDFCatalogFeatureTraversal::addsBytes(std::size_t count) {
    // Cutting the count to one byte over the maximum keeps the sum from overflowing and still
    // refuses every oversized value. Names and strings share this budget with dictionary keys.
    const auto length = static_cast<std::int64_t>(std::min<std::size_t>(count, kMaximumKeyBytes + 1));
    if (keyBytes_ + length > kMaximumKeyBytes) return false;
    keyBytes_ += length;
    return true;
}

Result PDFCatalogFeatureTraversal::containsFeature(const PdfObj& dictionary, int depth, const Predicate& predicate) {
    if (!withinBudget(depth)) return Result::limited;
    const auto identity = pdfmodel::objectIdentity(dictionary);
    if (!identity) return Result::limited;
    // A dictionary met again has either been searched already or is still being searched further
    // up the stack. A hit in it ends the whole walk, so notFound is correct here and breaks
    // cycles.
    if (!visitedDictionaries_.insert(*identity).second) return Result::notFound;
    ++nodes_;
    // Before any value is gathered: a hit on a dictionary too big to walk
    // still counts.
    if (predicate(dictionary)) return Result::found;

    const auto entries = pdfmodel::rawEntries(dictionary);
    if (!entries) return Result::limited;
    DictionaryObjectCollector collector;
    collector.maximumKeyBytes = std::max<std::int64_t>(0, kMaximumKeyBytes - keyBytes_);
    // Values of every type count against the dictionaries still allowed: with 10 left, a
    // dictionary of 11 followed entries is limited even if all of them are numbers.
    collector.maximumObjects = std::max<std::int64_t>(0, kMaximumDictionaries - nodes_);
    collector.followsAllKeys = followsAllKeys_;
    for (const auto& [key, value] : *entries) collector.collect(key, value);
    keyBytes_ += collector.keyBytes;
    // Returned before any value is entered, so an incomplete collection never leads to found or
    // notFound.
    if (collector.wasLimited) return Result::limited;

    for (const auto& value : collector.objects) {
        const Result result = containsFeatureInObject(value, depth + 1, predicate);
        if (result != Result::notFound) return result;
    }
    return Result::notFound;
}

Result PDFCatalogFeatureTraversal::containsFeatureInObject(const PdfObj& object, int depth, const Predicate& predicate) {
    if (!withinBudget(depth)) return Result::limited;
    const auto type = object.type();
    if (!type) return Result::limited;
    switch (*type) {
    case PdfType::name: {
        const auto name = object.name();
        if (!name) return Result::limited;
        return addsBytes(name->size()) ? Result::notFound : Result::limited;
    }
    case PdfType::string: {
        const auto bytes = object.stringBytes();
        if (!bytes) return Result::limited;
        return addsBytes(bytes->size()) ? Result::notFound : Result::limited;
    }
    case PdfType::array: {
        const auto identity = pdfmodel::objectIdentity(object);
        const auto count = object.arraySize();
        if (!identity || !count) return Result::limited;
        if (!visitedArrays_.insert(*identity).second) return Result::notFound;
        // arrayEntries_ grows only by counts that passed this test, so the difference cannot be
        // negative and the cast to an unsigned type is sound.
        if (*count > static_cast<std::size_t>(kMaximumArrayEntries - arrayEntries_)) return Result::limited;
        arrayEntries_ += static_cast<std::int64_t>(*count);
        for (std::size_t index = 0; index < *count; ++index) {
            const auto item = object.at(index);
            if (!item) return Result::limited;
            const Result result = containsFeatureInObject(*item, depth + 1, predicate);
            if (result != Result::notFound) return result;
        }
        return Result::notFound;
    }
    case PdfType::dictionary:
        // The depth stays the same because this is still the same object; the step down was
        // counted when it was reached.
        return containsFeature(object, depth, predicate);
    case PdfType::stream: {
        const auto dictionary = object.streamDictionary();
        if (!dictionary) return Result::limited;
        // Only the stream's dictionary is searched, one level deeper; its data is not read.
        return containsFeature(*dictionary, depth + 1, predicate);
    }
    // These hold nothing to descend into and use up none of the byte budget.
    case PdfType::null:
    case PdfType::boolean:
    case PdfType::integer:
    case PdfType::real:
    case PdfType::other:
        return Result::notFound;
    }
    return Result::notFound;
}

}  // namespace media_compression
