#pragma once
// Turns one planned candidate into a file of the run folder held open by
// descriptor: either its bytes are written back from the process-wide
// cache (no tool runs) or the candidate is executed. The file is proven to
// be the registered one before it is adopted, and only a candidate that
// passed the check of its prepared input is cached, and only when small.
// Beside it: the per-run recipes of a candidate's prepared input and cache
// key, shared by generation, validation and publication so that evidence
// stored by one is found by the others.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_cache_key.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_executor.hpp"
#include "media_compression/pdf_compression_candidate_observation.hpp"
#include "media_compression/pdf_compression_content_revision.hpp"
#include "media_compression/pdf_compression_mode.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionCommandRunning;
class PDFCompressionExecutableLease;
class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;
class PDFCompressionValidationCache;
struct PDFCompressionAnalysis;
struct PDFCompressionToolchain;

// One of a run's prepared sources: the file a tool reads and the text that
// names how it was prepared.
struct PDFCompressionPreparedInput {
    support::FileURL url;
    std::string identity;
};

struct PDFCompressionCandidateRecipes {
    static constexpr std::int64_t policyVersion = 23;

    // Ghostscript reads the bilevel-normalized source, MuPDF and the
    // engine's own writers the information-normalized one.
    PDFCompressionPreparedInput bilevelNormalized;
    PDFCompressionPreparedInput informationNormalized;
    support::FileURL sourceURL;
    // The source file's identity with the snapshot's digest.
    PDFCompressionContentRevision sourceRevision;
    PDFCompressionMode mode = PDFCompressionMode::automatic;
    std::string toolVersions;
    std::int64_t analysisRevision = 0;

    // "gs:<version>|mu:<version>", "missing" for a tool without a version.
    static std::string toolVersionsOf(const PDFCompressionToolchain& toolchain);

    // Chosen by the candidate's tool, never by its id or execution.
    const PDFCompressionPreparedInput& preparedInput(const PDFCompressionCandidate& candidate) const;
    PDFCompressionCacheKey cacheKey(const PDFCompressionCandidate& candidate) const;
};

struct PDFCompressionCandidateGeneration {
    using Observer = std::function<void(const PDFCompressionCandidateObservation&)>;
    // Monotonic nanoseconds.
    using UptimeClock = std::function<std::uint64_t()>;

    static constexpr std::int64_t maximumCachedBytes = 16'777'216;

    std::shared_ptr<const PDFCompressionCommandRunning> runner;
    // Absent: the process's shared cache, the monotonic clock, the engine's stages.
    PDFCompressionValidationCache* cache = nullptr;
    UptimeClock uptimeNanoseconds;
    std::optional<PDFCompressionCandidateStages> stages;

    // Returns the generated candidate, or nothing for an empty output (its
    // output stays owned). From adoption on, the output is appended to
    // `ownedCandidates`. Errors: failedToCreateOutput (no registration,
    // changed identity, failed descriptor work), the executor's and the run
    // folder's errors unchanged (a failed MuPDF run first preserves its
    // temporary sibling, which quarantines the folder),
    // support::CancellationError, and `verifyInputBeforeCaching`'s error.
    // Every failure before that check is observed first.
    std::optional<PDFGeneratedCandidate> generate(
        const PDFCompressionCandidate& candidate, const support::FileURL& source, std::int64_t sourceSize,
        const PDFCompressionAnalysis& analysis, PDFCompressionOwnedCandidateDirectory& directory,
        const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease, const support::FileURL& output,
        const PDFCompressionCacheKey& key, std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates,
        std::vector<std::string>& diagnostics, const Observer& observer,
        const PDFCompressionPublishedOutput* imageStage, const std::function<void()>& verifyInputBeforeCaching) const;
};

}  // namespace media_compression
