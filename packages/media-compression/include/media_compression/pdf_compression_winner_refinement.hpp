#pragma once
// One more MuPDF pass over the validated winner's own file: the winner is
// analysed again, the planner offers at most one refinement candidate for
// the winner's refinement kind, and its output replaces the winner only
// when it is meaningfully smaller and passes the screen and the full
// validation against the original. Every other outcome keeps the winner,
// mostly with one English diagnostic line saying why. Only cancellation, a
// failed executable binding and evidence that the winner's file changed
// under the engine end the compression.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_cache_key.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_observation.hpp"
#include "media_compression/pdf_compression_mode.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionCandidateValidationSession;
class PDFCompressionCommandRunning;
class PDFCompressionExecutableSession;
class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;
class PDFCompressionValidationCache;

class PDFCompressionWinnerRefinement {
public:
    using Observer = std::function<void(const PDFCompressionCandidateObservation&)>;
    using CacheKeyFor = std::function<PDFCompressionCacheKey(const PDFCompressionCandidate&)>;
    // Analyses a PDF path ("/dev/fd/<n>" here); throws like the analyzer.
    using Analyze = std::function<PDFCompressionAnalysis(const support::FileURL&)>;
    // Monotonic nanoseconds.
    using UptimeClock = std::function<std::uint64_t()>;

    static constexpr std::int64_t maximumDigestBytes = 4'294'967'296;

    PDFCompressionWinnerRefinement(PDFCompressionToolchain toolchain,
                                   std::shared_ptr<const PDFCompressionCommandRunning> runner,
                                   std::int64_t maximumRetainedBytes);

    PDFCompressionToolchain toolchain;
    std::shared_ptr<const PDFCompressionCommandRunning> runner;
    // Everything the private workspace may retain, for the capacity check.
    std::int64_t maximumRetainedBytes;

    // Test seams. Empty: the engine's analyzer, the process's shared
    // validation cache, the monotonic clock.
    Analyze analyze;
    PDFCompressionValidationCache* cache = nullptr;
    UptimeClock uptimeNanoseconds;

    // Returns the refined candidate or a copy of `winner`. Appends at most
    // two lines to `diagnostics` (a cache-reuse line, then one outcome
    // line) and every output it adopts to `ownedCandidates`; removes no
    // file. `observer` (may be empty) hears the refinement candidate's
    // generation once; `cacheKey` is asked once, for that candidate.
    // Throws support::CancellationError, failedToCreateOutput for a winner
    // that is not owned or whose bytes changed, the winner's identity and
    // digest errors, and the executable binding's error.
    PDFGeneratedCandidate refine(const PDFGeneratedCandidate& winner, PDFCompressionMode mode,
                                 std::int64_t originalSize, PDFCompressionOwnedCandidateDirectory& directory,
                                 PDFCompressionExecutableSession& executables,
                                 std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates,
                                 PDFCompressionCandidateValidationSession& validation,
                                 std::vector<std::string>& diagnostics, const Observer& observer,
                                 const CacheKeyFor& cacheKey) const;
};

}  // namespace media_compression
