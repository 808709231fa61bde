#pragma once
// Runs one source pre-stage: its output becomes the source the candidates
// read, or, when the stage cannot be used, the prior source stays and a
// diagnostic line says why. The normalizer holds nothing between calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_limits.hpp"
#include "media_compression/pdf_compression_prepared_source.hpp"

namespace media_compression {

class PDFCompressionCommandRunning;
class PDFCompressionExecutableSession;
class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;
struct PDFCompressionAnalysis;

struct PDFCompressionSourceNormalizer {
    // The runner the stage's executor runs the tool through.
    std::shared_ptr<const PDFCompressionCommandRunning> runner;
    // The workspace retention limit the run folder's reservation is held to.
    std::int64_t maximumRetainedBytes = kPDFCompressionMaximumRetainedBytes;
    // Called once an adopted output is among `ownedCandidates`, before its
    // digest is taken; lets a test change the file at that moment.
    std::function<void(const PDFCompressionPublishedOutput&)> afterAdoption = nullptr;

    // Without a stage the input comes back unchanged and nothing is
    // recorded. Otherwise the stage's output "<id>.pdf" is adopted (it is
    // appended to `ownedCandidates` and becomes the source, recorded as
    // applied with its SHA-256), or the input comes back with one more
    // stage that fell back and one line "<strategyName>: ..." in
    // `diagnostics` (a quarantined run folder, a failed run, an output that
    // cannot be adopted). Thrown: temporaryWorkspaceUnavailable when the
    // capacity has no answer, the reservation's, the executable binding's
    // and the output creation's errors, the input's own verification error,
    // and support::CancellationError (never turned into a fallback).
    PDFCompressionPreparedSource normalize(const std::optional<PDFCompressionCandidate>& stage,
                                           const PDFCompressionPreparedSource& input, std::int64_t sourceSize,
                                           const PDFCompressionAnalysis& analysis,
                                           PDFCompressionOwnedCandidateDirectory& directory,
                                           PDFCompressionExecutableSession& executables,
                                           std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates,
                                           std::vector<std::string>& diagnostics) const;
};

}  // namespace media_compression
