/*
 * Decides whether a generated PDF may be accepted, in two stages: a screen over sampled pages and
 * a full check over the whole page range. Both stages first tie the candidate to its held
 * descriptor and take a cache key and a digest, then try the shared cache, an optional override,
 * the structural comparison and the page checks, in that order. The digest is taken again before a
 * page verdict is stored, so a verdict belongs to the bytes that were read. Screening leaves its
 * accepted pages and structural result in the session, keyed by digest, and the full stage skips
 * that work for the same bytes. The full stage also works without an earlier screen.
 */
#include "media_compression/pdf_compression_candidate_validation_session.hpp"

#include <time.h>

#include <algorithm>
#include <utility>

#include "media_compression/pdf_compression_original_page_source.hpp"
#include "media_compression/pdf_compression_page_sampler.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_validation_cache.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression/platform_object_scope.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using Stage = PDFCompressionCandidateObservation::Stage;
using Outcome = PDFCompressionCandidateObservation::Outcome;
using Kind = PDFCompressionPageValidationResult::Kind;


// Used only for differences between two readings, which changes to the wall clock do not disturb.
// Seconds are widened to 64 bits before the multiplication, so 2 s and 5 ns give 2,000,000,005.
std::int64_t monotonicNanoseconds() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(now.tv_nsec);
}

// The candidate as the PDF libraries open it: through the held descriptor,
// so that they read exactly the proven file. Built anew for each use: the
// number is only good while the output holds it.
support::FileURL candidateURL(const PDFCompressionPublishedOutput& retained) {
    return support::FileURL::fromPath("/dev/fd/" + std::to_string(retained.descriptor()));
}

// A count of 3 gives 0, 1, 2; a count of zero or less gives an empty list.
std::vector<std::int64_t> allPageIndices(std::int64_t pageCount) {
    std::vector<std::int64_t> indices;
    for (std::int64_t index = 0; index < pageCount; ++index) indices.push_back(index);
    return indices;
}

}  // namespace

// Adds to what earlier calls stored for the digest, so sampled pages and later pages end up in one
// set and repeated indices do no harm.
void PDFCompressionValidatedPageLedger::recordAccepted(const std::vector<std::int64_t>& indices,
                                                       const PDFCompressionDigestBytes& digest) {
    auto& accepted = acceptedIndicesByDigest[digest];
    accepted.insert(indices.begin(), indices.end());
}

// Keeps the order of the request. With pages 0 and 4 accepted, a request for 0 to 4 returns 1, 2,
// 3. Acceptance under another digest does not count.
std::vector<std::int64_t> PDFCompressionValidatedPageLedger::remainingIndices(
    const std::vector<std::int64_t>& indices, const PDFCompressionDigestBytes& digest) const {
    const auto found = acceptedIndicesByDigest.find(digest);
    if (found == acceptedIndicesByDigest.end()) return indices;
    std::vector<std::int64_t> remaining;
    for (const std::int64_t index : indices)
        if (!found->second.contains(index)) remaining.push_back(index);
    return remaining;
}

// An empty loader is replaced in the body by one that opens the original from its path, so
// loadOriginal_ can be called without a check later. An empty observer or override stays empty and
// is tested where it is used.
PDFCompressionCandidateValidationSession::PDFCompressionCandidateValidationSession(
    support::FileURL originalURL, PDFCompressionMode mode, PDFCompressionAnalysis analysis,
    PDFCompressionStructuralValidator structural, ValidationOverride validationOverride, CacheKeyFor cacheKey,
    Observer observer, LoadOriginal loadOriginal)
    : loadOriginal_(std::move(loadOriginal)),
      observer_(std::move(observer)),
      retainedSource_(std::move(originalURL)),
      mode_(mode),
      analysis_(std::move(analysis)),
      structural_(std::move(structural)),
      validationOverride_(std::move(validationOverride)),
      cacheKey_(std::move(cacheKey)),
      digest_(&PDFCompressionCandidateDigest::digest) {
    if (!loadOriginal_)
        loadOriginal_ = [](const support::FileURL& url) { return pdfmodel::Document::open(url.path()); };
}

// Defined here, where the included headers make the owned document and page source complete types,
// as deleting them requires.
PDFCompressionCandidateValidationSession::~PDFCompressionCandidateValidationSession() = default;

pdfmodel::Document* PDFCompressionCandidateValidationSession::originalDocument() {
    // Opened once, also when it fails: the structural comparison then
    // rejects every candidate.
    if (!originalLoaded_) {
        // Set before the load, so a loader that throws also uses up the one attempt and later
        // calls return null.
        originalLoaded_ = true;
        originalDocument_ = loadOriginal_(retainedSource_);
    }
    return originalDocument_.get();
}

// Built on first use and then kept. It fetches the original through originalDocument(), so page
// checks and the structural comparison share one loaded document. The callback captures this
// session, which owns the page source.
PDFCompressionOriginalPageSource& PDFCompressionCandidateValidationSession::originalPages() {
    if (!originalPages_)
        originalPages_ = std::make_unique<PDFCompressionOriginalPageSource>(
            PDFCompressionOriginalPageSource::DocumentProvider([this] { return originalDocument(); }));
    return *originalPages_;
}

// An empty result means the structure was accepted. The original is handed over as a callback,
// which leaves loading it to the moment the comparison asks for it.
std::optional<PDFCandidateRejection> PDFCompressionCandidateValidationSession::structuralRejection(
    const support::FileURL& url) {
    return structural_.rejectionCheckingCancellation(retainedSource_.path(), url.path(),
                                                     [this] { return originalDocument(); });
}

bool PDFCompressionCandidateValidationSession::screen(const PDFGeneratedCandidate& candidate,
                                                      const PDFCompressionPublishedOutput& retained) {
    return observed(Stage::screen, candidate, [&] { return screenStep(candidate, retained); });
}

bool PDFCompressionCandidateValidationSession::fullValidate(const PDFGeneratedCandidate& candidate,
                                                            const PDFCompressionPublishedOutput& retained) {
    return observed(Stage::fullValidation, candidate, [&] { return fullStep(candidate, retained); });
}

// Runs the step and reports its outcome and duration once. Without an observer the step runs
// directly and no time is taken. Exceptions are reported without a byte count and then passed on,
// so observing does not change what the caller sees.
bool PDFCompressionCandidateValidationSession::observed(Stage stage, const PDFGeneratedCandidate& candidate,
                                                        const std::function<bool()>& step) {
    if (!observer_) return step();
    const std::int64_t start = monotonicNanoseconds();
    const auto report = [&](Outcome outcome, std::optional<std::int64_t> outputBytes) {
        PDFCompressionCandidateObservation observation;
        observation.candidateID = candidate.candidate.id;
        observation.strategySignature = candidate.candidate.strategySignature;
        observation.strategyName = candidate.candidate.strategyName;
        observation.stage = stage;
        observation.outcome = outcome;
        observation.outputBytes = outputBytes;
        // The conversion to double comes before the division, so 1,500,000,000 ns becomes 1.5
        // rather than 1.
        observation.seconds = static_cast<double>(monotonicNanoseconds() - start) / 1'000'000'000;
        observer_(observation);
    };
    bool passed = false;
    try {
        passed = step();
    } catch (const support::CancellationError&) {
        report(Outcome::cancelled, std::nullopt);
        throw;
    } catch (...) {
        // Must stay after the cancellation handler, otherwise a cancelled run would be counted as
        // failed.
        report(Outcome::failed, std::nullopt);
        throw;
    }
    // Outside the try block, so an exception from the observer itself is not reported a second
    // time as a failed step.
    report(passed ? Outcome::accepted : Outcome::rejected, candidate.sizeBytes);
    return passed;
}

// Common start of both stages. The identity checks surround the key derivation and the digest, and
// the digest is read through the descriptor, not the path. The digest returned here is the
// reference for unchangedSince() and the key for the ledger and the structural set.
PDFCompressionCandidateValidationSession::Opening PDFCompressionCandidateValidationSession::open(
    const PDFGeneratedCandidate& candidate, const PDFCompressionPublishedOutput& retained) {
    support::throwIfCancelled();
    // The descriptor and the candidate must name the same file, or the verdict would be stored
    // under the key of a different candidate.
    if (!(retained.url() == candidate.fileURL)) throw PDFCompressionProcessorError::failedToCreateOutput();
    retained.verifyIdentity();
    PDFCompressionCacheKey key = cacheKey_(candidate.candidate);
    retained.verifyIdentity();
    const PDFCompressionDigestBytes first = digest_(retained.descriptor(), maximumCandidateBytes);
    retained.verifyIdentity();
    retained.verifyIdentity();
    return {std::move(key), first};
}

// Reads the candidate again and compares it with the digest from open(). Different bytes give
// false, which callers treat as a failed validation.
bool PDFCompressionCandidateValidationSession::unchangedSince(const Opening& opening,
                                                              const PDFCompressionPublishedOutput& retained) {
    retained.verifyIdentity();
    const PDFCompressionDigestBytes again = digest_(retained.descriptor(), maximumCandidateBytes);
    retained.verifyIdentity();
    return again == opening.firstDigest;
}

// Lets the override's verdict stand in for both the structural comparison and the page checks. The
// ledger is left alone.
bool PDFCompressionCandidateValidationSession::overridden(const Opening& opening,
                                                          const PDFCompressionPublishedOutput& retained,
                                                          const std::vector<std::int64_t>& indices,
                                                          PDFCompressionCacheStage stage) {
    const PDFCompressionPageValidationResult result =
        validationOverride_(retainedSource_, candidateURL(retained), indices, mode_);
    if (!unchangedSince(opening, retained)) return false;
    // Returned as a failure but not cached, so a later run asks the override again.
    if (result.kind == Kind::unavailable) return false;
    const bool accepted = result.kind == Kind::accepted;
    PDFCompressionValidationCache::shared().insert(PDFCompressionCachedEvidence(accepted, std::nullopt, opening.firstDigest),
                                                   opening.key, stage);
    return accepted;
}

// Stops at the first page that is not accepted, and the lines include that page's diagnostics. The
// outcome is written only on failure, so PageChecks has to start out as passed; an empty index
// list therefore passes once the candidate opens.
PDFCompressionCandidateValidationSession::PageChecks PDFCompressionCandidateValidationSession::checkPages(
    const PDFCompressionPublishedOutput& retained, const std::vector<std::int64_t>& indices) {
    const auto document = pdfmodel::Document::open(candidateURL(retained).path());
    if (!document) return {PageOutcome::unavailable, {"PDF open failed"}};
    PageChecks checks;
    for (const std::int64_t index : indices) {
        // One scope for each page rather than one around the loop, so it ends before the next page
        // starts.
        const PDFCompressionPageValidationResult result = withPlatformObjectScope([&] {
            return PDFCompressionPageValidator::validatePage(index, *document, originalPages(), mode_, analysis_,
                                                             renderCandidate_);
        });
        checks.lines.insert(checks.lines.end(), result.diagnostics.begin(), result.diagnostics.end());
        if (result.kind == Kind::rejected) {
            checks.outcome = PageOutcome::rejected;
            break;
        }
        if (result.kind == Kind::unavailable) {
            checks.outcome = PageOutcome::unavailable;
            break;
        }
    }
    return checks;
}

bool PDFCompressionCandidateValidationSession::screenStep(const PDFGeneratedCandidate& candidate,
                                                          const PDFCompressionPublishedOutput& retained) {
    const Opening opening = open(candidate, retained);
    const std::string& name = candidate.candidate.strategyName;
    const std::vector<std::int64_t> sampled = PDFCompressionPageSampler::indices(analysis_);
    auto& cache = PDFCompressionValidationCache::shared();

    if (const auto cached = cache.value(opening.key, PDFCompressionCacheStage::screen, opening.firstDigest)) {
        // Carries a cached acceptance into the ledger, so fullStep() can skip the sampled pages
        // although none was checked in this call. The structural set is not filled here, so the
        // full stage may still have to compare the structure.
        if (cached->accepted && !validationOverride_) ledger_.recordAccepted(sampled, opening.firstDigest);
        return cached->accepted;
    }
    if (validationOverride_) return overridden(opening, retained, sampled, PDFCompressionCacheStage::screen);

    const auto rejection = structuralRejection(candidateURL(retained));
    // Comes before the rejection is looked at, so a cancelled run throws instead of being logged
    // as a structural rejection.
    support::throwIfCancelled();
    if (rejection) {
        diagnostics_.push_back(name + ": structural rejection: " + std::string(rawValue(*rejection)));
        // Structural rejections are not cached; screening the same candidate again repeats the
        // comparison.
        return false;
    }
    retained.verifyIdentity();
    // Lets fullStep() skip the structural comparison for the same bytes.
    structurallyAccepted_.insert(opening.firstDigest);

    const PageChecks checks = checkPages(retained, sampled);
    for (const auto& line : checks.lines) diagnostics_.push_back(name + ": sampled " + line);
    // Has to come after the page checks and before the ledger and cache are written, since both
    // store the verdict under the opening digest.
    if (!unchangedSince(opening, retained)) {
        diagnostics_.push_back(name + ": candidate changed during sampled validation");
        return false;
    }
    switch (checks.outcome) {
    case PageOutcome::passed:
        ledger_.recordAccepted(sampled, opening.firstDigest);
        cache.insert(PDFCompressionCachedEvidence(true, std::nullopt, opening.firstDigest), opening.key,
                     PDFCompressionCacheStage::screen);
        return true;
    // Cached, so the same key and digest fail next time without any page work.
    case PageOutcome::rejected:
        cache.insert(PDFCompressionCachedEvidence(false, std::nullopt, opening.firstDigest), opening.key,
                     PDFCompressionCacheStage::screen);
        break;
    // No verdict was reached, so nothing is cached and the pages can be tried again; this call
    // still returns false.
    case PageOutcome::unavailable: break;
    }
    diagnostics_.push_back(name + ": sampled quality validation failed");
    return false;
}

bool PDFCompressionCandidateValidationSession::fullStep(const PDFGeneratedCandidate& candidate,
                                                        const PDFCompressionPublishedOutput& retained) {
    const Opening opening = open(candidate, retained);
    const std::string& name = candidate.candidate.strategyName;
    auto& cache = PDFCompressionValidationCache::shared();

    if (const auto cached = cache.value(opening.key, PDFCompressionCacheStage::full, opening.firstDigest))
        return cached->accepted;
    // The range comes from the analysis, not from the page count of the candidate.
    const std::vector<std::int64_t> all = allPageIndices(analysis_.pageCount);
    if (validationOverride_) return overridden(opening, retained, all, PDFCompressionCacheStage::full);

    // Runs when this session has not yet accepted the structure of these bytes, for example after
    // a screen that was answered from the cache.
    if (!structurallyAccepted_.contains(opening.firstDigest)) {
        const auto rejection = structuralRejection(candidateURL(retained));
        support::throwIfCancelled();
        if (rejection) {
            diagnostics_.push_back(name + ": full structural rejection: " + std::string(rawValue(*rejection)));
            return false;
        }
        retained.verifyIdentity();
        structurallyAccepted_.insert(opening.firstDigest);
    }
    if (!unchangedSince(opening, retained)) {
        diagnostics_.push_back(name + ": candidate changed during full structural validation");
        return false;
    }

    // With 10 pages and 0, 4 and 9 accepted by the screen, seven pages are left to check. If the
    // sample covered them all, the list is empty and checkPages() only has to open the candidate.
    const std::vector<std::int64_t> remaining = ledger_.remainingIndices(all, opening.firstDigest);
    const PageChecks checks = checkPages(retained, remaining);
    for (const auto& line : checks.lines) diagnostics_.push_back(name + ": full " + line);
    if (!unchangedSince(opening, retained)) {
        diagnostics_.push_back(name + ": candidate changed during full validation");
        return false;
    }
    switch (checks.outcome) {
    case PageOutcome::passed:
        // Together with the pages already in the ledger this covers the whole range, which is why
        // the cache entry below can stand for the full stage.
        ledger_.recordAccepted(remaining, opening.firstDigest);
        cache.insert(PDFCompressionCachedEvidence(true, std::nullopt, opening.firstDigest), opening.key,
                     PDFCompressionCacheStage::full);
        return true;
    case PageOutcome::rejected:
        cache.insert(PDFCompressionCachedEvidence(false, std::nullopt, opening.firstDigest), opening.key,
                     PDFCompressionCacheStage::full);
        break;
    // As in the screen, an unavailable result fails this call without leaving a cached rejection.
    case PageOutcome::unavailable: break;
    }
    diagnostics_.push_back(name + ": full quality validation failed");
    return false;
}

}  // namespace media_compression
