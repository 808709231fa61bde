#pragma once
// One timed step of one candidate, as an observer of a compression run
// receives it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace media_compression {

struct PDFCompressionCandidateObservation {
    enum class Stage { generation, screen, fullValidation };
    enum class Outcome { generated, empty, accepted, rejected, failed, cancelled };

    std::string candidateID;
    std::string strategySignature;
    std::string strategyName;
    Stage stage = Stage::generation;
    Outcome outcome = Outcome::generated;
    // The candidate's size when the step had an output.
    std::optional<std::int64_t> outputBytes;
    double seconds = 0;

    friend bool operator==(const PDFCompressionCandidateObservation&,
                           const PDFCompressionCandidateObservation&) = default;
};

std::string_view rawValue(PDFCompressionCandidateObservation::Stage stage);
std::string_view rawValue(PDFCompressionCandidateObservation::Outcome outcome);
std::optional<PDFCompressionCandidateObservation::Stage> observationStageFromRawValue(std::string_view raw);
std::optional<PDFCompressionCandidateObservation::Outcome> observationOutcomeFromRawValue(std::string_view raw);

// Keys in field order; "outputBytes" left out when absent.
nlohmann::ordered_json encodeObservation(const PDFCompressionCandidateObservation& observation);
// Strict: every key but "outputBytes" required, exact raw values, an
// integral "outputBytes" (null reads as absent). Throws
// support::DecodingError.
PDFCompressionCandidateObservation decodeObservation(const nlohmann::ordered_json& coded);

}  // namespace media_compression
