/*
 * Scores how alike two texts are, from 0 for nothing in common to 1 for equal. Both texts are
 * capped in bytes, brought to one normalized form, split into user-perceived characters and turned
 * into integers, and the edit distance between the integer lists gives the score. Going over a
 * size or work cap ends in a result with a failure reason, while cancellation leaves by exception.
 * Long loops pass through a shared checkpoint once per period, which also calls the observer given
 * for that phase, if there is one.
 */
#include "media_compression/pdf_text_similarity.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "support/error.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace media_compression {
namespace {

// The names used in JSON, for writing and for reading. A new failure case needs a row here to work
// in both directions.
constexpr support::EnumCase<PDFTextSimilarityFailure> kFailureCases[] = {
    {PDFTextSimilarityFailure::workBudgetExceeded, "workBudgetExceeded"},
};

using Observation = PDFTextSimilarity::Observation;
constexpr std::size_t kPeriod = PDFTextSimilarity::checkpointPeriod;

// The observer runs before the cancellation test, so a cancellation it triggers takes effect at
// this same checkpoint.
void checkpoint(const PDFCompressionCancellationContext& cancellation, const Observation& observe) {
    if (observe) observe();
    if (cancellation.isCancelled()) throw support::CancellationError();
}

// For failures before both texts are normalized and numbered: neither text is reported, not even
// one that was already done.
PDFTextSimilarityResult emptyFailure() {
    PDFTextSimilarityResult result;
    result.failureReason = PDFTextSimilarityFailure::workBudgetExceeded;
    return result;
}

// The first code point of a cluster; the rest of the cluster cannot change
// whether it counts as white space.
char32_t firstCodePoint(std::string_view cluster) {
    // The cluster must not be empty, since front is read without a test. The clusters passed in
    // come from graphemeClusters.
    const auto lead = static_cast<unsigned char>(cluster.front());
    // The lead byte gives the length of the UTF-8 sequence: 0x65 means one byte and 0xE2 means
    // three. A stray continuation byte such as 0x80 counts as one, and min keeps a cut-off
    // sequence inside the cluster.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return support::codePoints(cluster.substr(0, std::min(length, cluster.size()))).front();
}

// The ligatures form KC may leave (it spells them out, but the rule holds
// whatever the Unicode data says).
std::string spelledOutLigatures(std::string text) {
    constexpr std::pair<std::string_view, std::string_view> kLigatures[] = {
        {"\uFB00", "ff"}, {"\uFB01", "fi"}, {"\uFB02", "fl"}};
    for (const auto& [ligature, letters] : kLigatures) {
        for (std::size_t at = text.find(ligature); at != std::string::npos; at = text.find(ligature, at + letters.size()))
            text.replace(at, ligature.size(), letters);
    }
    return text;
}

// Numbers for characters, equal exactly for canonically equivalent ones, so
// that the edit table compares integers: ASCII characters are their byte,
// every other character is numbered by its decomposed form.
class CharacterNumbers {
public:
    // The first new character outside ASCII gets 128, the next 129, and so on, which keeps them
    // clear of the ASCII bytes. A precomposed é and an e with a combining accent have the same
    // decomposed form and so share a number.
    std::uint32_t numberOf(const std::string& cluster) {
        if (cluster.size() == 1 && static_cast<unsigned char>(cluster[0]) < 0x80)
            return static_cast<unsigned char>(cluster[0]);
        const auto [entry, inserted] =
            numbers_.try_emplace(support::nfd(cluster), static_cast<std::uint32_t>(128 + numbers_.size()));
        return entry->second;
    }

private:
    std::unordered_map<std::string, std::uint32_t> numbers_;
};

std::optional<std::vector<std::uint32_t>> characterArray(const std::string& text, CharacterNumbers& numbers,
                                                         const PDFCompressionCancellationContext& cancellation) {
    const std::vector<std::string> clusters = support::graphemeClusters(text);
    std::vector<std::uint32_t> characters;
    characters.reserve(std::min(clusters.size(), PDFTextSimilarity::maximumNormalizedCharacters));
    for (std::size_t index = 0; index < clusters.size(); ++index) {
        if (index % kPeriod == 0) checkpoint(cancellation, {});
        if (characters.size() >= PDFTextSimilarity::maximumNormalizedCharacters) return std::nullopt;
        characters.push_back(numbers.numberOf(clusters[index]));
    }
    return characters;
}

PDFTextSimilarityResult compareBounded(std::string_view original, std::string_view candidate,
                                       const PDFCompressionCancellationContext& cancellation,
                                       const Observation& onLinearTraversal, const Observation& onEqualityTraversal,
                                       const Observation& onEditSetup, const Observation& onEditCell) {
    const auto originalBytes = PDFTextSimilarity::cappedUTF8Count(original, cancellation, onLinearTraversal);
    if (!originalBytes) return emptyFailure();
    const auto candidateBytes = PDFTextSimilarity::cappedUTF8Count(candidate, cancellation, onLinearTraversal);
    if (!candidateBytes) return emptyFailure();
    auto normalizedOriginal =
        PDFTextSimilarity::boundedNormalize(original, *originalBytes, cancellation, onLinearTraversal);
    if (!normalizedOriginal) return emptyFailure();
    auto normalizedCandidate =
        PDFTextSimilarity::boundedNormalize(candidate, *candidateBytes, cancellation, onLinearTraversal);
    if (!normalizedCandidate) return emptyFailure();

    CharacterNumbers numbers;
    const auto originalCharacters = characterArray(*normalizedOriginal, numbers, cancellation);
    if (!originalCharacters) return emptyFailure();
    const auto candidateCharacters = characterArray(*normalizedCandidate, numbers, cancellation);
    if (!candidateCharacters) return emptyFailure();

    const std::size_t n = originalCharacters->size();
    const std::size_t m = candidateCharacters->size();
    const std::size_t longer = std::max(n, m);

    PDFTextSimilarityResult result;
    result.normalizedOriginal = std::move(*normalizedOriginal);
    result.normalizedCandidate = std::move(*normalizedCandidate);
    result.characterCountDifference = static_cast<std::int64_t>(longer - std::min(n, m));

    bool identical = n == m;
    for (std::size_t index = 0; identical && index < n; ++index) {
        if (index % kPeriod == 0) checkpoint(cancellation, onEqualityTraversal);
        identical = (*originalCharacters)[index] == (*candidateCharacters)[index];
    }
    std::optional<std::int64_t> distance = 0;
    if (!identical)
        distance = PDFTextSimilarity::editDistance(*originalCharacters, *candidateCharacters, cancellation,
                                                   onLinearTraversal, onEditSetup, onEditCell);
    if (!distance) {
        result.failureReason = PDFTextSimilarityFailure::workBudgetExceeded;
        return result;
    }
    result.similarityScore =
        longer == 0 ? 1.0 : 1.0 - static_cast<double>(*distance) / static_cast<double>(longer);
    result.comparisonCompleted = true;
    return result;
}

}  // namespace

std::string_view rawValue(PDFTextSimilarityFailure failure) { return support::rawValue(failure, kFailureCases); }

std::optional<PDFTextSimilarityFailure> pdfTextSimilarityFailureFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kFailureCases);
}

support::Json PDFTextSimilarityResult::json() const {
    support::Json object = support::Json::object();
    object["normalizedOriginal"] = normalizedOriginal;
    object["normalizedCandidate"] = normalizedCandidate;
    object["similarityScore"] = support::jsonNumber(similarityScore);
    object["characterCountDifference"] = characterCountDifference;
    object["comparisonCompleted"] = comparisonCompleted;
    if (failureReason) object["failureReason"] = std::string(rawValue(*failureReason));
    return object;
}

PDFTextSimilarityResult PDFTextSimilarityResult::fromJson(const support::Json& object) {
    PDFTextSimilarityResult result;
    result.normalizedOriginal = support::requireString(object, "normalizedOriginal");
    result.normalizedCandidate = support::requireString(object, "normalizedCandidate");
    result.similarityScore = support::requireDouble(object, "similarityScore");
    result.characterCountDifference = support::requireInt(object, "characterCountDifference");
    result.comparisonCompleted = support::requireBool(object, "comparisonCompleted");
    result.failureReason = support::optionalEnum(object, "failureReason", kFailureCases);
    return result;
}

std::string PDFTextSimilarity::normalize(std::string_view text) {
    const std::string composed = spelledOutLigatures(support::nfkc(text));
    std::string output;
    bool pendingSpace = false;
    for (const std::string& cluster : support::graphemeClusters(composed)) {
        if (support::isWhiteSpaceAndNewlines(firstCodePoint(cluster))) {
            pendingSpace = !output.empty();
            continue;
        }
        if (pendingSpace) output += ' ';
        output += cluster;
        pendingSpace = false;
    }
    return output;
}

PDFTextSimilarityResult PDFTextSimilarity::compare(std::string_view original, std::string_view candidate) {
    return compareBounded(original, candidate, PDFCompressionCancellationContext::disabled(), {}, {}, {}, {});
}

PDFTextSimilarityResult PDFTextSimilarity::compareCheckingCancellation(
    std::string_view original, std::string_view candidate, const Observation& onLinearTraversal,
    const Observation& onEqualityTraversal, const Observation& onEditSetup, const Observation& onEditCell) {
    return compareBounded(original, candidate, PDFCompressionCancellationContext::currentTask(), onLinearTraversal,
                          onEqualityTraversal, onEditSetup, onEditCell);
}

std::optional<std::size_t> PDFTextSimilarity::cappedUTF8Count(std::string_view text,
                                                              const PDFCompressionCancellationContext& cancellation,
                                                              const Observation& onLinearTraversal) {
    // Counted a checkpoint period at a time: the cap is a whole number of
    // periods, so a byte left at the cap is the first one over it.
    for (std::size_t index = 0; index < text.size(); index += kPeriod) {
        if (index >= maximumUTF8Bytes) return std::nullopt;
        checkpoint(cancellation, onLinearTraversal);
    }
    return text.size();
}

std::optional<std::string> PDFTextSimilarity::boundedNormalize(std::string_view text, std::size_t inputByteCount,
                                                               const PDFCompressionCancellationContext& cancellation,
                                                               const Observation& onLinearTraversal) {
    std::string output;
    output.reserve(inputByteCount);
    std::size_t outputCount = 0;
    bool pendingSpace = false;
    std::string chunk;
    std::size_t chunkCharacters = 0;

    // One chunk in form KC, its white space runs folded into the output;
    // false once the output is over its cap.
    const auto processChunk = [&] {
        const std::string composed = spelledOutLigatures(support::nfkc(chunk));
        const std::vector<std::string> clusters = support::graphemeClusters(composed);
        for (std::size_t index = 0; index < clusters.size(); ++index) {
            if (index % kPeriod == 0) checkpoint(cancellation, onLinearTraversal);
            const std::string& cluster = clusters[index];
            if (support::isWhiteSpaceAndNewlines(firstCodePoint(cluster))) {
                if (!output.empty()) pendingSpace = true;
                continue;
            }
            if (pendingSpace) {
                output += ' ';
                ++outputCount;
                pendingSpace = false;
            }
            output += cluster;
            if (++outputCount > maximumNormalizedCharacters) return false;
        }
        chunk.clear();
        chunkCharacters = 0;
        return true;
    };

    const std::vector<std::string> characters = support::graphemeClusters(text);
    for (std::size_t index = 0; index < characters.size(); ++index) {
        if (index % kPeriod == 0) checkpoint(cancellation, onLinearTraversal);
        chunk += characters[index];
        if (++chunkCharacters == normalizationChunkCharacters && !processChunk()) return std::nullopt;
    }
    if (chunkCharacters > 0 && !processChunk()) return std::nullopt;
    return output;
}

std::optional<std::int64_t> PDFTextSimilarity::editDistance(const std::vector<std::uint32_t>& original,
                                                            const std::vector<std::uint32_t>& candidate,
                                                            const PDFCompressionCancellationContext& cancellation,
                                                            const Observation& onLinearTraversal,
                                                            const Observation& onEditSetup,
                                                            const Observation& onEditCell) {
    const std::size_t n = original.size();
    const std::size_t m = candidate.size();
    std::size_t prefix = 0;
    while (prefix < std::min(n, m) && original[prefix] == candidate[prefix]) {
        if (prefix % kPeriod == 0) checkpoint(cancellation, onLinearTraversal);
        ++prefix;
    }
    std::size_t suffix = 0;
    if (prefix < n && prefix < m) {
        while (suffix < std::min(n, m) - prefix && original[n - 1 - suffix] == candidate[m - 1 - suffix]) {
            if (suffix % kPeriod == 0) checkpoint(cancellation, onLinearTraversal);
            ++suffix;
        }
    }
    const std::size_t a = n - prefix - suffix;
    const std::size_t b = m - prefix - suffix;
    if (a == 0) return static_cast<std::int64_t>(b);
    if (b == 0) return static_cast<std::int64_t>(a);
    std::size_t cells = 0;
    if (__builtin_mul_overflow(a, b, &cells) || cells > static_cast<std::size_t>(maximumEditCells))
        return std::nullopt;

    // Two rows of the table; b is at most the cell budget, so the entries
    // fit 32 bits.
    std::vector<std::uint32_t> previous(b + 1);
    std::vector<std::uint32_t> current(b + 1);
    for (std::size_t j = 0; j <= b; ++j) {
        if (j % kPeriod == 0) checkpoint(cancellation, onEditSetup);
        previous[j] = static_cast<std::uint32_t>(j);
    }
    const std::uint32_t* originalTrimmed = original.data() + prefix;
    const std::uint32_t* candidateTrimmed = candidate.data() + prefix;
    for (std::size_t i = 1; i <= a; ++i) {
        if ((i - 1) % kPeriod == 0) checkpoint(cancellation, onLinearTraversal);
        current[0] = static_cast<std::uint32_t>(i);
        const std::uint32_t character = originalTrimmed[i - 1];
        for (std::size_t j = 1; j <= b; ++j) {
            if ((j - 1) % kPeriod == 0) checkpoint(cancellation, onEditCell);
            const std::uint32_t cost = character == candidateTrimmed[j - 1] ? 0 : 1;
            current[j] = std::min(previous[j - 1] + cost, std::min(previous[j] + 1, current[j - 1] + 1));
        }
        std::swap(previous, current);
    }
    return static_cast<std::int64_t>(previous[b]);
}

}  // namespace media_compression
