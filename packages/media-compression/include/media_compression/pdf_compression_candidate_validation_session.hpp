#pragma once
// Decides, for every candidate of one compression run, whether it keeps the
// original's structure, text and appearance: `screen` compares the
// structure and a sample of at most ten pages, `fullValidate` the structure
// (once per candidate bytes) and every page not yet accepted for the same
// bytes. The candidate is read through its held descriptor, proven before
// and after the work and fingerprinted; a result whose bytes changed is
// refused. Page verdicts go into the shared validation cache, tied to the
// digest. One session serves one run, on one thread at a time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_cache_key.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_candidate_observation.hpp"
#include "media_compression/pdf_compression_mode.hpp"
#include "media_compression/pdf_compression_page_validator.hpp"
#include "media_compression/pdf_compression_structural_validator.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionPublishedOutput;
class PDFCompressionOriginalPageSource;
enum class PDFCompressionCacheStage;

// Pages accepted per candidate digest: a changed file never inherits
// another file's acceptance.
struct PDFCompressionValidatedPageLedger {
    std::map<PDFCompressionDigestBytes, std::set<std::int64_t>> acceptedIndicesByDigest;

    void recordAccepted(const std::vector<std::int64_t>& indices, const PDFCompressionDigestBytes& digest);
    // The given indices, in order and with repeats, without those accepted
    // for the digest.
    std::vector<std::int64_t> remainingIndices(const std::vector<std::int64_t>& indices,
                                               const PDFCompressionDigestBytes& digest) const;

    friend bool operator==(const PDFCompressionValidatedPageLedger&, const PDFCompressionValidatedPageLedger&) = default;
};

class PDFCompressionCandidateValidationSession {
public:
    using LoadOriginal = std::function<std::unique_ptr<pdfmodel::Document>(const support::FileURL& url)>;
    // Replaces the structural and page checks: original URL, candidate
    // URL, page indices, mode.
    using ValidationOverride = std::function<PDFCompressionPageValidationResult(
        const support::FileURL& originalURL, const support::FileURL& candidateURL,
        const std::vector<std::int64_t>& pageIndices, PDFCompressionMode mode)>;
    using CacheKeyFor = std::function<PDFCompressionCacheKey(const PDFCompressionCandidate&)>;
    // Must be safe to call from any thread.
    using Observer = std::function<void(const PDFCompressionCandidateObservation&)>;
    using Digest = std::function<PDFCompressionDigestBytes(int descriptor, std::int64_t maximumBytes)>;

    static constexpr std::int64_t maximumCandidateBytes = 4'294'967'296;

    // Does no work. loadOriginal defaults to opening the file at the URL.
    PDFCompressionCandidateValidationSession(support::FileURL originalURL, PDFCompressionMode mode,
                                             PDFCompressionAnalysis analysis,
                                             PDFCompressionStructuralValidator structural,
                                             ValidationOverride validationOverride, CacheKeyFor cacheKey,
                                             Observer observer = {}, LoadOriginal loadOriginal = {});
    ~PDFCompressionCandidateValidationSession();
    PDFCompressionCandidateValidationSession(const PDFCompressionCandidateValidationSession&) = delete;
    PDFCompressionCandidateValidationSession& operator=(const PDFCompressionCandidateValidationSession&) = delete;

    // Raise support::CancellationError, PDFCompressionProcessorError
    // (failedToCreateOutput for a retained output that is not the
    // candidate's file or changed identity, failedToReadPDF from the
    // digest), the page checks' and the override's errors; never a verdict.
    bool screen(const PDFGeneratedCandidate& candidate, const PDFCompressionPublishedOutput& retained);
    bool fullValidate(const PDFGeneratedCandidate& candidate, const PDFCompressionPublishedOutput& retained);

    // English lines, only ever appended to; each begins with the
    // candidate's strategy name.
    const std::vector<std::string>& diagnostics() const { return diagnostics_; }
    const PDFCompressionValidatedPageLedger& validatedPageLedger() const { return ledger_; }
    const std::set<PDFCompressionDigestBytes>& structurallyAcceptedDigests() const { return structurallyAccepted_; }

    // Test seams: the fingerprint (PDFCompressionCandidateDigest::digest by
    // default) and the candidate page renderer (the page validator's).
    void setDigestForTesting(Digest digest) { digest_ = std::move(digest); }
    void setCandidateRendererForTesting(PDFCompressionPageValidator::CandidateRenderer renderer) {
        renderCandidate_ = std::move(renderer);
    }

private:
    enum class PageOutcome { passed, rejected, unavailable };
    struct PageChecks {
        PageOutcome outcome = PageOutcome::passed;
        std::vector<std::string> lines;
    };
    struct Opening {
        PDFCompressionCacheKey key;
        PDFCompressionDigestBytes firstDigest;
    };

    bool observed(PDFCompressionCandidateObservation::Stage stage, const PDFGeneratedCandidate& candidate,
                  const std::function<bool()>& step);
    Opening open(const PDFGeneratedCandidate& candidate, const PDFCompressionPublishedOutput& retained);
    bool screenStep(const PDFGeneratedCandidate& candidate, const PDFCompressionPublishedOutput& retained);
    bool fullStep(const PDFGeneratedCandidate& candidate, const PDFCompressionPublishedOutput& retained);
    bool overridden(const Opening& opening, const PDFCompressionPublishedOutput& retained,
                    const std::vector<std::int64_t>& indices, PDFCompressionCacheStage stage);
    // Verify, digest, verify: whether the bytes are still those of the
    // first digest.
    bool unchangedSince(const Opening& opening, const PDFCompressionPublishedOutput& retained);
    PageChecks checkPages(const PDFCompressionPublishedOutput& retained, const std::vector<std::int64_t>& indices);
    std::optional<PDFCandidateRejection> structuralRejection(const support::FileURL& candidateURL);
    pdfmodel::Document* originalDocument();
    PDFCompressionOriginalPageSource& originalPages();

    LoadOriginal loadOriginal_;
    bool originalLoaded_ = false;
    std::unique_ptr<pdfmodel::Document> originalDocument_;
    std::unique_ptr<PDFCompressionOriginalPageSource> originalPages_;
    Observer observer_;
    support::FileURL retainedSource_;
    PDFCompressionMode mode_;
    PDFCompressionAnalysis analysis_;
    PDFCompressionStructuralValidator structural_;
    ValidationOverride validationOverride_;
    CacheKeyFor cacheKey_;
    std::set<PDFCompressionDigestBytes> structurallyAccepted_;
    PDFCompressionValidatedPageLedger ledger_;
    std::vector<std::string> diagnostics_;
    Digest digest_;
    PDFCompressionPageValidator::CandidateRenderer renderCandidate_;
};

}  // namespace media_compression
