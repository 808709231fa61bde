/*
 * Finds an earlier published output that a candidate can reuse and copies its bytes into that
 * candidate's file. find picks an equivalent earlier candidate and returns the owned output at its
 * URL, or null. copyIfUsable accepts that null and returns false, as it does for an output over
 * the size bound. Once copying has begun, a mismatch between digests throws instead of returning
 * false.
 */
#include "media_compression/pdf_compression_image_stage_reuse.hpp"

#include <string>

#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_font_stage.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "pdf_compression_published_output_digest.hpp"
#include "support/cancellation.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {


using Kind = PDFCompressionExecution::Kind;

// The soft-mask step runs on an output of the very same command.
bool ranSameCommand(const PDFCompressionCandidate& earlier, const PDFCompressionCandidate& softMask) {
    // The soft-mask candidate's own tool is not compared here, because find has already required
    // mupdf. An earlier soft-mask run never matches, and even a different timeout rules a run out.
    return earlier.tool == PDFCompressionCandidateTool::mupdf &&
           (earlier.execution.kind == Kind::direct || earlier.execution.kind == Kind::fontSubsetAfterImage) &&
           earlier.command.arguments == softMask.command.arguments &&
           earlier.command.environment == softMask.command.environment &&
           earlier.command.workingDirectory == softMask.command.workingDirectory &&
           earlier.command.timeoutSeconds == softMask.command.timeoutSeconds &&
           earlier.executableRevision == softMask.executableRevision;
}

PDFCompressionDigestBytes digestOf(const std::string& bytes) {
    support::Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

}  // namespace

const PDFCompressionPublishedOutput* PDFCompressionImageStageReuse::find(
    const PDFCompressionCandidate& candidate, const std::vector<PDFGeneratedCandidate>& generated,
    const std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& owned) {
    const PDFGeneratedCandidate* twin = nullptr;
    for (const PDFGeneratedCandidate& earlier : generated) {
        // The kind of the new candidate selects the test. Any kind other than these two, or a soft
        // mask made by another tool, fits nothing and ends in a null result.
        const bool fits =
            candidate.execution.kind == Kind::softMask && candidate.tool == PDFCompressionCandidateTool::mupdf
                ? ranSameCommand(earlier.candidate, candidate)
            : candidate.execution.kind == Kind::fontSubsetAfterImage
                ? PDFCompressionFontStage::matches(earlier.candidate, candidate)
                : false;
        // The first match decides. If its output is no longer owned, later matches are not tried
        // and the result is null.
        if (fits) {
            twin = &earlier;
            break;
        }
    }
    if (!twin) return nullptr;
    // Only an output the run still holds can serve: matched by its URL.
    for (const auto& output : owned)
        if (output && output->url() == twin->fileURL) return output.get();
    // The pointer returned above is borrowed from a unique_ptr in `owned`, so it is valid only as
    // long as that entry is.
    return nullptr;
}

bool PDFCompressionImageStageReuse::copyIfUsable(const PDFCompressionPublishedOutput* retained,
                                                 const support::FileURL& to,
                                                 PDFCompressionOwnedCandidateDirectory& directory,
                                                 std::int64_t maximumBytes,
                                                 const std::function<void()>& afterCopyBeforeVerification) {
    support::throwIfCancelled();
    // Read as unsigned: a negative bound is no bound at all.
    if (static_cast<std::uint64_t>(maximumBytes) > static_cast<std::uint64_t>(maximumCopyBytes)) return false;
    // With a bound of 1000, an output of 1000 bytes passes and one of 1001 is refused before
    // anything is read.
    if (!retained || maximumBytes < retained->identity().size) return false;

    // The digest has to be taken before the read, so that it can be compared both with the bytes
    // in memory and with the file afterwards.
    const PDFCompressionDigestBytes first = digestBetweenIdentityProofs(*retained, digestLimitBytes);
    const std::string bytes = retained->boundedData(maximumBytes);
    support::throwIfCancelled();
    // Runs between the read and both comparisons, so a change made to the file by this hook is
    // seen by the second file digest.
    if (afterCopyBeforeVerification) afterCopyBeforeVerification();
    if (digestOf(bytes) != first) throw PDFCompressionProcessorError::failedToCreateOutput();
    // The bytes in memory are those digested, and the file still holds them.
    if (digestBetweenIdentityProofs(*retained, digestLimitBytes) != first)
        throw PDFCompressionProcessorError::failedToCreateOutput();

    // The folder and the target are checked on both sides of the write. No result is used, so a
    // failed check can stop the copy only by throwing.
    directory.verifyPathIdentity();
    directory.verifyCandidate(to);
    directory.replaceContents(bytes, to);
    directory.verifyPathIdentity();
    directory.verifyCandidate(to);
    support::throwIfCancelled();
    return true;
}

}  // namespace media_compression
