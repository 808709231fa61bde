/*
 * Produces one candidate file, from cached bytes or by running the executor, and takes ownership
 * of it. The steps build on each other: fill the output, adopt a file MuPDF renamed into place,
 * verify folder and file, take over the descriptor, report the outcome, recheck the input and only
 * then cache the bytes. The recipes part supplies the cache key and picks the prepared input for
 * each tool. Errors reach the observer as an outcome and are then passed on to the caller.
 */
#include "media_compression/pdf_compression_candidate_generation.hpp"

#include <fcntl.h>
#include <time.h>

#include <exception>
#include <mutex>
#include <utility>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "media_compression/pdf_compression_validation_cache.hpp"
#include "support/error.hpp"

namespace media_compression {

namespace {

using Outcome = PDFCompressionCandidateObservation::Outcome;

// Counts in one integer: 2 seconds and 5 nanoseconds give 2000000005. A monotonic clock keeps
// durations free of wall clock changes.
std::uint64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// A tool without a version still leaves a mark. With neither version known the key text is
// "gs:missing|mu:missing", so a version that appears later leads to a different cache key.
std::string versionText(const PDFCompressionToolInstallation& installation) {
    return installation.version ? *installation.version : std::string("missing");
}

// A leftover temporary file is dealt with first, then the file now at the output path is accepted
// in place of the one created earlier.
void adoptMuPDFReplacement(PDFCompressionOwnedCandidateDirectory& directory, const support::FileURL& output) {
    directory.preserveUnverifiedMuPDFTemporarySibling(output);
    directory.adoptAtomicallyReplacedCandidate(output);
}

}  // namespace

std::string PDFCompressionCandidateRecipes::toolVersionsOf(const PDFCompressionToolchain& toolchain) {
    return "gs:" + versionText(toolchain.ghostscript) + "|mu:" + versionText(toolchain.mupdf);
}

const PDFCompressionPreparedInput& PDFCompressionCandidateRecipes::preparedInput(
    const PDFCompressionCandidate& candidate) const {
    // Native candidates share the input of MuPDF. Only Ghostscript reads the bilevel-normalized
    // one.
    return rawValue(candidate.tool) == "ghostscript" ? bilevelNormalized : informationNormalized;
}

// Holds what can change the output: source content, recipe, tools and the prepared input. A new
// input that affects the bytes must be added here, or an old result would be reused for it.
PDFCompressionCacheKey PDFCompressionCandidateRecipes::cacheKey(const PDFCompressionCandidate& candidate) const {
    return {sourceURL.standardized().path(), sourceRevision, mode, candidate.strategySignature, toolVersions,
            analysisRevision, policyVersion, preparedInput(candidate).identity};
}

std::optional<PDFGeneratedCandidate> PDFCompressionCandidateGeneration::generate(
    const PDFCompressionCandidate& candidate, const support::FileURL& source, std::int64_t sourceSize,
    const PDFCompressionAnalysis& analysis, PDFCompressionOwnedCandidateDirectory& directory,
    const std::shared_ptr<const PDFCompressionExecutableLease>& executableLease, const support::FileURL& output,
    const PDFCompressionCacheKey& key, std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates,
    std::vector<std::string>& diagnostics, const Observer& observer, const PDFCompressionPublishedOutput* imageStage,
    const std::function<void()>& verifyInputBeforeCaching) const {
    PDFCompressionValidationCache& sharedCache = cache ? *cache : PDFCompressionValidationCache::shared();
    const UptimeClock clock = uptimeNanoseconds ? uptimeNanoseconds : UptimeClock(monotonicNanoseconds);
    // Without an observer the clock is never read.
    const std::uint64_t start = observer ? clock() : 0;
    const auto observe = [&](Outcome outcome, std::optional<std::int64_t> bytes) {
        if (!observer) return;
        const std::uint64_t now = clock();
        // A clock that runs backwards gives 0 instead of a huge unsigned difference. From
        // 1000000000 to 3500000000 is 2.5 seconds.
        const double seconds = now >= start ? static_cast<double>(now - start) / 1'000'000'000.0 : 0.0;
        observer({candidate.id, candidate.strategySignature, candidate.strategyName,
                  PDFCompressionCandidateObservation::Stage::generation, outcome, bytes, seconds});
    };

    std::optional<PDFGeneratedCandidate> generated;
    try {
        const auto cached = sharedCache.value(key, PDFCompressionCacheStage::candidate, std::nullopt);
        // An entry without candidate bytes counts as a miss here, yet it still prevents the insert
        // further down.
        if (cached && cached->candidateData) {
            directory.replaceContents(*cached->candidateData, output);
            diagnostics.push_back(candidate.strategyName + ": reused bounded candidate cache");
        } else {
            // The output must have been registered in the directory beforehand, as the executor
            // writes through the descriptor kept there.
            const auto registered = directory.candidates().find(output.lastPathComponent());
            if (registered == directory.candidates().end()) throw PDFCompressionProcessorError::failedToCreateOutput();
            PDFCompressionCandidateExecutor executor{runner};
            // Replaces the executor's whole stage table, not single entries.
            if (stages) executor.stages = *stages;
            try {
                executor.generate(candidate, source, sourceSize, output, registered->second.descriptor.get(), analysis,
                                  executableLease, directory, imageStage);
            } catch (...) {
                // A MuPDF killed before its rename leaves "<out>.tmp": keep
                // it and quarantine the folder, so the loop stops here.
                if (candidate.tool == PDFCompressionCandidateTool::mupdf) {
                    try {
                        // A second failure here is swallowed on purpose, so that the throw below
                        // passes on the tool's own error.
                        adoptMuPDFReplacement(directory, output);
                    } catch (...) {
                    }
                }
                throw;
            }
        }
        // Also runs after a cache hit, so both ways of filling the output pass the same checks.
        if (candidate.tool == PDFCompressionCandidateTool::mupdf) adoptMuPDFReplacement(directory, output);
        directory.verifyPathIdentity();
        directory.verifyCandidate(output);
        ownedCandidates.push_back(
            directory.adoptCandidate(output, [](int descriptor) { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }));
        const std::int64_t size = ownedCandidates.back()->identity().size;
        // A file of zero bytes gives no candidate and the outcome empty, though its ownership has
        // already moved to ownedCandidates.
        if (size >= 1) generated = PDFGeneratedCandidate{candidate, output, size};
    } catch (const support::CancellationError&) {
        // Cancellation is caught ahead of the general handler, which would report it as a failure.
        observe(Outcome::cancelled, std::nullopt);
        throw;
    } catch (...) {
        observe(Outcome::failed, std::nullopt);
        throw;
    }
    if (generated) observe(Outcome::generated, generated->sizeBytes);
    else observe(Outcome::empty, std::nullopt);

    // Outside the try block: if this throws, the observer has already heard the outcome, the
    // output stays in ownedCandidates and nothing is cached.
    if (verifyInputBeforeCaching) verifyInputBeforeCaching();

    // Cached only after the input proved unchanged, never over an existing
    // entry, and only when the file reads whole within the bound.
    if (generated && !sharedCache.value(key, PDFCompressionCacheStage::candidate, std::nullopt)) {
        std::optional<std::string> bytes;
        try {
            // Failing to read the bytes back, for example because the file exceeds
            // maximumCachedBytes, costs only the cache entry. The candidate is still returned.
            // Cancellation must still stop the work.
            bytes = ownedCandidates.back()->boundedData(maximumCachedBytes);
        } catch (const support::CancellationError&) {
            throw;
        } catch (...) {
        }
        if (bytes)
            sharedCache.insert(PDFCompressionCachedEvidence(true, std::move(bytes), std::nullopt), key,
                               PDFCompressionCacheStage::candidate);
    }
    return generated;
}

}  // namespace media_compression
