/*
 * Converts candidate observations to JSON and back, and their stages and outcomes to and from
 * text. Encoding and decoding share the same tables and key names, so what one writes the other
 * can read.
 */
#include "media_compression/pdf_compression_candidate_observation.hpp"

#include "support/json.hpp"

namespace media_compression {

namespace {
using Observation = PDFCompressionCandidateObservation;
// These texts end up in encoded observations. Changing one makes earlier JSON that contains it
// undecodable.
constexpr support::EnumCase<Observation::Stage> kStageCases[] = {
    {Observation::Stage::generation, "generation"},
    {Observation::Stage::screen, "screen"},
    {Observation::Stage::fullValidation, "fullValidation"},
};
constexpr support::EnumCase<Observation::Outcome> kOutcomeCases[] = {
    {Observation::Outcome::generated, "generated"}, {Observation::Outcome::empty, "empty"},
    {Observation::Outcome::accepted, "accepted"},   {Observation::Outcome::rejected, "rejected"},
    {Observation::Outcome::failed, "failed"},       {Observation::Outcome::cancelled, "cancelled"},
};
}  // namespace

std::string_view rawValue(Observation::Stage stage) { return support::rawValue(stage, kStageCases); }
std::string_view rawValue(Observation::Outcome outcome) { return support::rawValue(outcome, kOutcomeCases); }

std::optional<Observation::Stage> observationStageFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kStageCases);
}
std::optional<Observation::Outcome> observationOutcomeFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kOutcomeCases);
}

support::Json encodeObservation(const Observation& observation) {
    support::Json coded = support::Json::object();
    coded["candidateID"] = observation.candidateID;
    coded["strategySignature"] = observation.strategySignature;
    coded["strategyName"] = observation.strategyName;
    coded["stage"] = std::string(rawValue(observation.stage));
    coded["outcome"] = std::string(rawValue(observation.outcome));
    // The key is left out when there is no size, instead of writing 0 or null. Candidate
    // generation gives no size for the outcomes empty, failed and cancelled.
    if (observation.outputBytes) coded["outputBytes"] = *observation.outputBytes;
    coded["seconds"] = support::jsonNumber(observation.seconds);
    return coded;
}

// Expects the keys encodeObservation writes. Each one is required except outputBytes, so a field
// added to the encoder as required here would shut out older data.
Observation decodeObservation(const support::Json& coded) {
    support::requireObject(coded, "PDFCompressionCandidateObservation");
    Observation observation;
    observation.candidateID = support::requireString(coded, "candidateID");
    observation.strategySignature = support::requireString(coded, "strategySignature");
    observation.strategyName = support::requireString(coded, "strategyName");
    // Decoded against the same table that produced the text, so an unlisted stage is not accepted.
    observation.stage = support::requireEnum(coded, "stage", kStageCases);
    observation.outcome = support::requireEnum(coded, "outcome", kOutcomeCases);
    // A missing size stays missing and is thus told apart from a size of 0.
    observation.outputBytes = support::optionalInt(coded, "outputBytes");
    observation.seconds = support::requireDouble(coded, "seconds");
    return observation;
}

}  // namespace media_compression
