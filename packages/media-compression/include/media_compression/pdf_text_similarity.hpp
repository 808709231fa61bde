#pragma once
// How far a candidate page's text has drifted from the original's: a
// normalised edit distance over user-perceived characters. Every stage is
// bounded; a comparison over a bound returns a result that says so instead
// of failing, and the only error is the cancellation of the checking entry.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "media_compression/pdf_compression_cancellation_context.hpp"

namespace media_compression {

enum class PDFTextSimilarityFailure { workBudgetExceeded };

std::string_view rawValue(PDFTextSimilarityFailure failure);
std::optional<PDFTextSimilarityFailure> pdfTextSimilarityFailureFromRawValue(std::string_view raw);

struct PDFTextSimilarityResult {
    // Empty when the comparison stopped before or during normalisation.
    std::string normalizedOriginal;
    std::string normalizedCandidate;
    // 1 - distance / longer length, in [0, 1]; 0 when not completed.
    double similarityScore = 0;
    // In characters; 0 when the comparison stopped before it knew them.
    std::int64_t characterCountDifference = 0;
    bool comparisonCompleted = false;
    // Present exactly when not completed.
    std::optional<PDFTextSimilarityFailure> failureReason;

    friend bool operator==(const PDFTextSimilarityResult&, const PDFTextSimilarityResult&) = default;

    // Field names as keys, in field order; failureReason only when present.
    nlohmann::ordered_json json() const;
    static PDFTextSimilarityResult fromJson(const nlohmann::ordered_json& object);
};

class PDFTextSimilarity {
public:
    // The largest product of the two trimmed lengths whose edit distance is
    // computed.
    static constexpr std::int64_t maximumEditCells = 4'000'000;
    static constexpr std::size_t maximumUTF8Bytes = 1'048'576;
    static constexpr std::size_t maximumNormalizedCharacters = 1'048'576;
    // Input characters normalised at a time, so that no text is ever
    // normalised whole.
    static constexpr std::size_t normalizationChunkCharacters = 4'096;
    // Steps between cancellation polls and observation calls in every loop.
    static constexpr std::size_t checkpointPeriod = 1'024;

    using Observation = std::function<void()>;

    // Unbounded: form KC of the whole text, the ff/fi/fl ligatures spelled
    // out, runs of white space collapsed into one blank, ends trimmed.
    static std::string normalize(std::string_view text);

    // Never cancels and never fails.
    static PDFTextSimilarityResult compare(std::string_view original, std::string_view candidate);

    // The same comparison, raising support::CancellationError at the next
    // checkpoint once the calling thread's current task is cancelled. The
    // observations are called at the checkpoints of their loops.
    static PDFTextSimilarityResult compareCheckingCancellation(std::string_view original,
                                                               std::string_view candidate,
                                                               const Observation& onLinearTraversal = {},
                                                               const Observation& onEqualityTraversal = {},
                                                               const Observation& onEditSetup = {},
                                                               const Observation& onEditCell = {});

    // The bounded steps, each raising support::CancellationError when the
    // context reports cancellation at a checkpoint.

    // The UTF-8 length, absent above maximumUTF8Bytes.
    static std::optional<std::size_t> cappedUTF8Count(std::string_view text,
                                                      const PDFCompressionCancellationContext& cancellation,
                                                      const Observation& onLinearTraversal);
    // The normalised text in chunks, absent above maximumNormalizedCharacters;
    // inputByteCount only sizes the output.
    static std::optional<std::string> boundedNormalize(std::string_view text, std::size_t inputByteCount,
                                                       const PDFCompressionCancellationContext& cancellation,
                                                       const Observation& onLinearTraversal);
    // Characters as numbers, one per canonical-equivalence class of this
    // comparison. Levenshtein distance with unit costs after trimming the
    // common prefix and suffix; absent above maximumEditCells.
    static std::optional<std::int64_t> editDistance(const std::vector<std::uint32_t>& original,
                                                    const std::vector<std::uint32_t>& candidate,
                                                    const PDFCompressionCancellationContext& cancellation,
                                                    const Observation& onLinearTraversal,
                                                    const Observation& onEditSetup,
                                                    const Observation& onEditCell);
};

}  // namespace media_compression
