/*
 * Publishes the outcome of a compression run under a fresh random name: either the winning
 * candidate or a copy of the original. Both paths confirm that the source is unchanged, settle the
 * disk budget from the bytes already held, and then copy. A callback compares the staged copy's
 * digest with the expected one before the copy is promoted. The winner path first needs accepted
 * full-validation evidence for the exact bytes it is about to publish, and falls back to keeping
 * the original without it.
 */
#include "media_compression/pdf_compression_result_publication.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "media_compression/pdf_compression_validation_cache.hpp"
#include "pdf_compression_published_output_digest.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"
#include "support/uuid.hpp"

namespace media_compression {

namespace {


// Adds one size to a running total and throws instead of wrapping. The limit is tested by
// subtraction, because computing `total + bytes` first could already overflow. A negative size is
// refused too, since it would lower the total and understate the space in use.
std::int64_t addRetained(std::int64_t total, std::int64_t bytes) {
    if (bytes < 0 || total > std::numeric_limits<std::int64_t>::max() - bytes)
        throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
    return total + bytes;
}

// Finds the owned output by URL equality and returns a borrowed pointer, or null when no entry
// matches. The pointer stays usable only while the vector still holds that entry.
const PDFCompressionPublishedOutput* ownedOutputFor(
    const support::FileURL& url, const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates) {
    const auto found = std::find_if(ownedCandidates.begin(), ownedCandidates.end(),
                                    [&](const auto& owned) { return owned->url() == url; });
    return found == ownedCandidates.end() ? nullptr : found->get();
}

}  // namespace

// The random UUID gives each call a different name, so a caller has to compute the destination
// once and reuse it for both the copy and the result.
support::FileURL PDFCompressionResultPublication::destination(const support::FileURL& outputDirectory) {
    return outputDirectory.appendingPathComponent(support::UUID::random().text() + "-compressed.pdf");
}

// Sums the snapshot, the owned outputs and those workspace candidates that no owned output
// represents. With a snapshot of 1000 bytes, one owned output of 400 and two registered files, one
// of them that same output and the other 300 bytes long, the total is 1700 and not 2100.
std::int64_t PDFCompressionResultPublication::retainedBytes(
    std::int64_t snapshotSize, const PDFCompressionOwnedCandidateDirectory& workspace,
    const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates) {
    std::int64_t total = addRetained(0, snapshotSize);
    for (const auto& owned : ownedCandidates) total = addRetained(total, owned->identity().size);
    for (const auto& [name, registered] : workspace.candidates()) {
        // An adopted file can still be listed in the workspace. Matching on the full URL keeps it
        // from being counted a second time.
        const bool adopted = std::any_of(ownedCandidates.begin(), ownedCandidates.end(), [&](const auto& owned) {
            return owned->url() == workspace.url().appendingPathComponent(name);
        });
        if (adopted) continue;
        // The size is taken from the open descriptor at this moment, so it reflects what a tool
        // has written since the file was registered.
        struct stat status {};
        if (::fstat(registered.descriptor.get(), &status) != 0)
            throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
        total = addRetained(total, static_cast<std::int64_t>(status.st_size));
    }
    return total;
}

// The winner is compared by digest alone, because the expected value was computed from the owned
// candidate and arrives as hex text. The returned revision describes the staged copy, not the
// candidate.
PDFCompressionContentRevision PDFCompressionResultPublication::provenWinnerCopy(
    const PDFCompressionPublishedOutput& staging, std::string_view expectedDigest) {
    PDFCompressionContentRevision revision = staging.contentRevision();
    if (revision.contentDigest != expectedDigest) throw PDFCompressionProcessorError::failedToCreateOutput();
    return revision;
}

// Size and digest must both match the snapshot's revision. Device, inode and modification time are
// left out of the comparison, since a copy is a different file and has its own.
PDFCompressionContentRevision PDFCompressionResultPublication::provenSourceCopy(
    const PDFCompressionPublishedOutput& staging, const PDFCompressionContentRevision& expected) {
    PDFCompressionContentRevision revision = staging.contentRevision();
    if (revision.size != expected.size || revision.contentDigest != expected.contentDigest)
        throw PDFCompressionProcessorError::failedToCreateOutput();
    return revision;
}

// Also serves as the fallback of `publishWinner`, so it repeats the source check and the capacity
// step itself. The reason ends up both in the diagnostics and in the strategy text.
CompressedPDF PDFCompressionResultPublication::keepOriginal(
    std::string_view reason, std::vector<std::string> diagnostics,
    const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates) const {
    const support::FileURL to = destination(outputDirectory);
    snapshot.verifySourceUnchanged();
    // Capacity is settled before the copy begins, so that a shortage shows up before any output
    // bytes are written.
    workspace.settleCapacity(retainedBytes(snapshot.revision().size, workspace, ownedCandidates), maximumRetainedBytes);
    const PDFCompressionContentRevision& expected = snapshot.revision();
    auto publication = snapshot.copyValidated(
        to, maximumRetainedBytes,
        [this] {
            if (onPublicationCopyStart) onPublicationCopyStart(maximumRetainedBytes);
        },
        privateRootNamespace,
        [&](const PDFCompressionPublishedOutput& staging) {
            // The order matters: the staged bytes are proven first, then the hook runs, and
            // cancellation is checked last. A cancel that arrives during the hook therefore still
            // prevents promotion.
            PDFCompressionContentRevision revision = provenSourceCopy(staging, expected);
            if (beforeOutputPromotion) beforeOutputPromotion(to);
            support::throwIfCancelled();
            return revision;
        });
    publication.output.reset();
    diagnostics.emplace_back(reason);
    const PDFCompressionContentRevision& published = publication.validation;
    // The reported size and the last revision come from the published copy, while the revision
    // before it describes the source.
    return {to,   published.size, pageCount, mode, "Original kept: " + std::string(reason), true, "pdf",
            std::move(diagnostics), snapshot.revision(), published};
}

CompressedPDF PDFCompressionResultPublication::publishWinner(
    const PDFGeneratedCandidate& winner,
    const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates, const CacheKeyFor& cacheKey,
    std::vector<std::string> diagnostics) const {
    const PDFCompressionCacheKey key = cacheKey(winner.candidate);
    const PDFCompressionPublishedOutput* owned = ownedOutputFor(winner.fileURL, ownedCandidates);
    if (!owned) throw PDFCompressionProcessorError::failedToCreateOutput();
    // The digest is bound to the owned file by identity proofs around the hashing. It then serves
    // twice: to look up the evidence and, as hex, to check the staged copy.
    const PDFCompressionDigestBytes digest = digestBetweenIdentityProofs(*owned, maximumWinnerBytes);

    // Only the full validation of exactly these bytes lets them out.
    PDFCompressionValidationCache& evidenceCache = cache ? *cache : PDFCompressionValidationCache::shared();
    // The lookup combines the candidate's key, the full stage and the digest, so evidence for
    // other bytes of the same candidate does not count. A missing entry is treated like a
    // rejection.
    const auto evidence = evidenceCache.value(key, PDFCompressionCacheStage::full, digest);
    if (!evidence || !evidence->accepted)
        return keepOriginal(evidenceReason, std::move(diagnostics), ownedCandidates);

    snapshot.verifySourceUnchanged();
    const support::FileURL to = destination(outputDirectory);
    workspace.settleCapacity(retainedBytes(snapshot.revision().size, workspace, ownedCandidates), maximumRetainedBytes);

    const std::string expectedDigest = support::hexString(digest.data(), digest.size());
    PDFCompressionPublicationOptions options;
    options.maximumRetainedBytes = maximumRetainedBytes;
    options.onCopyStart = [this] {
        if (onPublicationCopyStart) onPublicationCopyStart(maximumRetainedBytes);
    };
    options.privateRootNamespace = privateRootNamespace;
    // The published file takes its permissions from the source, not from the candidate in the
    // workspace.
    options.permissions = snapshot.sourcePermissions();
    auto publication = owned->copyValidated(to, options, [&](const PDFCompressionPublishedOutput& staging) {
        PDFCompressionContentRevision revision = provenWinnerCopy(staging, expectedDigest);
        if (beforeOutputPromotion) beforeOutputPromotion(to);
        support::throwIfCancelled();
        return revision;
    });
    publication.output.reset();
    const PDFCompressionContentRevision& published = publication.validation;
    return {to,    published.size, pageCount, mode, winner.candidate.strategyName, false, "pdf", std::move(diagnostics),
            snapshot.revision(), published};
}

}  // namespace media_compression
