#pragma once
// The one file a compression run leaves in the caller's output folder: the
// selected candidate, published only while the full validation's evidence
// still matches its bytes, or a copy of the source snapshot when the
// original is kept. Both are copied from a held file into a validated
// staging copy and moved under a fresh "<UUID>-compressed.pdf" name that
// never replaces anything.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_compression/compressed_pdf.hpp"
#include "media_compression/pdf_compression_cache_key.hpp"
#include "media_compression/pdf_compression_mode.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionOwnedCandidateDirectory;
class PDFCompressionPublishedOutput;
class PDFCompressionSourceSnapshot;
class PDFCompressionValidationCache;
struct PDFCompressionCandidate;
struct PDFGeneratedCandidate;

struct PDFCompressionResultPublication {
    using CacheKeyFor = std::function<PDFCompressionCacheKey(const PDFCompressionCandidate&)>;

    static constexpr std::string_view noToolReason = "No validated local compression tool is available";
    static constexpr std::string_view noCandidateReason = "No candidate passed structural, text, and visual validation";
    static constexpr std::string_view savingsReason = "Savings were below max(2%, 1 KiB)";
    static constexpr std::string_view evidenceReason = "Selected candidate validation evidence no longer matches its bytes";
    static constexpr std::int64_t maximumWinnerBytes = 4'294'967'296;

    const PDFCompressionSourceSnapshot& snapshot;
    PDFCompressionOwnedCandidateDirectory& workspace;
    support::FileURL outputDirectory;
    PDFCompressionMode mode = PDFCompressionMode::automatic;
    std::int64_t pageCount = 0;
    std::int64_t maximumRetainedBytes = 17'179'869'184;
    std::function<void(std::int64_t maximumRetainedBytes)> onPublicationCopyStart;
    std::optional<std::string> privateRootNamespace;
    // Runs on the validated staging copy, right before it takes its name.
    std::function<void(const support::FileURL& destination)> beforeOutputPromotion;
    // Absent: the process's shared cache.
    PDFCompressionValidationCache* cache = nullptr;

    // A new upper-case UUID + "-compressed.pdf" in the output folder.
    static support::FileURL destination(const support::FileURL& outputDirectory);

    // The snapshot's bytes under a new name; the reason ends the
    // diagnostics. Errors: failedToReadPDF (the source or the snapshot
    // changed), the reservation's and the copy's errors,
    // failedToCreateOutput for a staging copy that differs,
    // support::CancellationError.
    // The run's owned outputs count towards the settled reservation.
    CompressedPDF keepOriginal(std::string_view reason, std::vector<std::string> diagnostics,
                               const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates) const;

    // The winner, when the full validation accepted exactly its current
    // bytes; otherwise the kept original with `evidenceReason`. Errors as
    // keepOriginal's, and failedToCreateOutput for a winner that is not
    // owned or changed identity, temporaryWorkspaceUnavailable when the
    // retained bytes overflow.
    CompressedPDF publishWinner(const PDFGeneratedCandidate& winner,
                                const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates,
                                const CacheKeyFor& cacheKey, std::vector<std::string> diagnostics) const;

    // What the staging copy must hold before it takes its name; each returns
    // the copy's revision and raises failedToCreateOutput when it differs.
    // A winner: the digest its full validation accepted (lowercase hex);
    // the size is part of the digest.
    static PDFCompressionContentRevision provenWinnerCopy(const PDFCompressionPublishedOutput& staging,
                                                          std::string_view expectedDigest);
    // A kept original: the snapshot's size and digest.
    static PDFCompressionContentRevision provenSourceCopy(const PDFCompressionPublishedOutput& staging,
                                                          const PDFCompressionContentRevision& expected);

    // What the run holds on disk: the snapshot's size, every owned output's
    // size, and every registered file not adopted yet by its current size
    // through its held descriptor (a tool may have filled it).
    // temporaryWorkspaceUnavailable on overflow or an unreadable status.
    static std::int64_t retainedBytes(std::int64_t snapshotSize, const PDFCompressionOwnedCandidateDirectory& workspace,
                                      const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates);
};

}  // namespace media_compression
