/*
 * Tries one more compression pass on an already chosen PDF candidate and returns either the
 * refined result or that winner. The winner's output is hashed through its held descriptor and
 * analysed, and the planner receives both results. A planned candidate is generated from the
 * winner's output, then screened and fully validated before it may replace the winner. Hashing
 * again after analysis and after generation ties these results to the same bytes. Errors during
 * analysis or generation become a diagnostic and the winner is kept, while cancellation and a
 * changed winner reach the caller as exceptions.
 */
#include "media_compression/pdf_compression_winner_refinement.hpp"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "media_compression/pdf_compression_analyzer.hpp"
#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_candidate_generation.hpp"
#include "media_compression/pdf_compression_candidate_planner.hpp"
#include "media_compression/pdf_compression_candidate_validation_session.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_savings.hpp"
#include "pdf_compression_pending_output_capacity.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace media_compression {
namespace {

using OwnedOutputs = std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>;

constexpr std::string_view kAnalysisUnavailable = "Refinement: intermediate analysis unavailable; kept validated winner";
constexpr std::string_view kNoSavings = "Refinement: no validated additional savings; kept validated winner";
constexpr std::string_view kFailedPrefix = "Refinement failed; kept validated winner: ";


// The result is borrowed. It stays valid while the vector grows, because reallocation moves the
// unique_ptrs and not the outputs, but erasing the entry would leave it dangling.
const PDFCompressionPublishedOutput* ownedOutput(const OwnedOutputs& owned, const support::FileURL& url) {
    for (const auto& output : owned)
        if (output && output->url() == url) return output.get();
    return nullptr;
}

// Proven before and after, hashed through the held descriptor only.
PDFCompressionDigestBytes digestOf(const PDFCompressionPublishedOutput& intermediate) {
    intermediate.verifyIdentity();
    const PDFCompressionDigestBytes digest = PDFCompressionCandidateDigest::digest(
        intermediate.descriptor(), PDFCompressionWinnerRefinement::maximumDigestBytes);
    intermediate.verifyIdentity();
    return digest;
}

// Compares content as well as identity, so bytes rewritten in place under the same inode are
// noticed too.
void requireUnchanged(const PDFCompressionPublishedOutput& intermediate, const PDFCompressionDigestBytes& first) {
    if (digestOf(intermediate) != first) throw PDFCompressionProcessorError::failedToCreateOutput();
}

std::string base64(const PDFCompressionDigestBytes& digest) {
    return support::base64Encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

PDFCompressionWinnerRefinement::PDFCompressionWinnerRefinement(
    PDFCompressionToolchain toolchain_, std::shared_ptr<const PDFCompressionCommandRunning> runner_,
    std::int64_t maximumRetainedBytes_)
    : toolchain(std::move(toolchain_)), runner(std::move(runner_)), maximumRetainedBytes(maximumRetainedBytes_) {}

PDFGeneratedCandidate PDFCompressionWinnerRefinement::refine(
    const PDFGeneratedCandidate& winner, PDFCompressionMode mode, std::int64_t originalSize,
    PDFCompressionOwnedCandidateDirectory& directory, PDFCompressionExecutableSession& executables,
    OwnedOutputs& ownedCandidates, PDFCompressionCandidateValidationSession& validation,
    std::vector<std::string>& diagnostics, const Observer& observer, const CacheKeyFor& cacheKey) const {
    support::throwIfCancelled();
    // Returns before any file is touched, so other modes and candidates without a refinement cost
    // nothing here.
    if (mode != PDFCompressionMode::automatic || winner.candidate.refinement == PDFCompressionRefinement::none)
        return winner;

    // The winner's output stays owned for the whole run: held by pointer
    // while more outputs are appended.
    const PDFCompressionPublishedOutput* intermediate = ownedOutput(ownedCandidates, winner.fileURL);
    // Without an owned output there is no held descriptor to prove or hash, so this is an error
    // and not a quiet return of the winner.
    if (intermediate == nullptr) throw PDFCompressionProcessorError::failedToCreateOutput();
    intermediate->verifyIdentity();
    const PDFCompressionDigestBytes intermediateDigest = digestOf(*intermediate);

    std::optional<PDFCompressionAnalysis> analysis;
    try {
        // Going through the descriptor's own path makes the analyzer read the held file, even if
        // the name in the directory now leads elsewhere.
        const auto descriptorURL = support::FileURL::fromPath("/dev/fd/" + std::to_string(intermediate->descriptor()));
        analysis = analyze ? analyze(descriptorURL) : PDFCompressionAnalyzer().analyze(descriptorURL);
    } catch (const support::CancellationError&) {
        // Handled ahead of the general handler so that a cancel cannot end as a mere diagnostic.
        throw support::CancellationError();
    } catch (const std::exception&) {
        diagnostics.emplace_back(kAnalysisUnavailable);
        return winner;
    }
    // Shows that the analysis describes the same bytes as the digest; the planner is about to
    // receive both.
    requireUnchanged(*intermediate, intermediateDigest);

    const auto candidate = PDFCompressionCandidatePlanner::refinement(
        winner.candidate, base64(intermediateDigest), *analysis, mode, toolchain, directory.url());
    // The planner may decline, which is a normal outcome and leaves no diagnostic.
    if (!candidate) return winner;
    // Bound outside the try block, so a failure here goes to the caller. The lease lives until the
    // function returns and so covers the whole run.
    const auto lease = executables.bind(*candidate);

    try {
        // Room is reserved before generation starts, using the size of the intermediate, which is
        // the input of this pass.
        reserveForOneMoreOutput(directory, ownedCandidates, originalSize, intermediate->identity().size,
                                maximumRetainedBytes);
        const support::FileURL output = directory.candidateURL(candidate->id);
        const PDFCompressionCacheKey key = cacheKey(*candidate);
        // Cache reuse, the run, MuPDF's replaced file, adoption, the one
        // observation and the cache insertion, exactly as for any candidate;
        // the winner is proven unchanged after the bytes are cached.
        const PDFCompressionCandidateGeneration generation{runner, cache, uptimeNanoseconds, std::nullopt};
        // The input is the winner's output, not the original PDF, so both the URL and the size
        // come from the intermediate.
        const std::optional<PDFGeneratedCandidate> refined = generation.generate(
            *candidate, intermediate->url(), intermediate->identity().size, *analysis, directory, lease, output, key,
            ownedCandidates, diagnostics, observer, nullptr, nullptr);

        requireUnchanged(*intermediate, intermediateDigest);

        // Looked up after generation, since the new output joins the owned list during that call.
        const PDFCompressionPublishedOutput* retained =
            refined ? ownedOutput(ownedCandidates, refined->fileURL) : nullptr;
        // The tests run from cheap to costly and stop at the first failure. The saving is measured
        // against the winner, not the original size, and the null test must come before the output
        // is dereferenced.
        const bool wins = refined && PDFCompressionSavings::isMeaningful(winner.sizeBytes, refined->sizeBytes) &&
                          retained != nullptr && validation.screen(*refined, *retained) &&
                          validation.fullValidate(*refined, *retained);
        if (!wins) {
            diagnostics.emplace_back(kNoSavings);
            return winner;
        }
        diagnostics.push_back("Refinement: " + std::to_string(winner.sizeBytes) + " \u2192 " +
                              std::to_string(refined->sizeBytes) + " bytes, validated against original");
        return *refined;
    } catch (const support::CancellationError&) {
        throw support::CancellationError();
    } catch (const std::exception& error) {
        // Kept only while the winner's own bytes are still the validated ones.
        support::throwIfCancelled();
        // A mismatch first found by the check after generation lands in this handler. Hashing
        // again throws out of the function, so a changed winner is not returned with a diagnostic.
        requireUnchanged(*intermediate, intermediateDigest);
        diagnostics.push_back(std::string(kFailedPrefix) + error.what());
        return winner;
    }
}

}  // namespace media_compression
