/*
 * Runs one optional preparation stage over the source and returns either its output or the prior
 * source marked as a fallback. The stage writes into a registered file of the run folder, which is
 * then adopted, hashed between identity checks and described as the new prepared source. Ordinary
 * tool and output failures become a diagnostic and a fallback. Cancellation, a changed input and
 * failures before the tool run leave as exceptions.
 */
#include "media_compression/pdf_compression_source_normalizer.hpp"

#include <fcntl.h>

#include <exception>
#include <utility>

#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "media_compression/pdf_compression_candidate_executor.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "pdf_compression_pending_output_capacity.hpp"
#include "pdf_compression_quarantine_refusal.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {


// The leftover sibling is dealt with before the replaced output is adopted. Both the failure path
// and the success path need this order.
void keepMuPDFReplacement(PDFCompressionOwnedCandidateDirectory& directory, const support::FileURL& output) {
    directory.preserveUnverifiedMuPDFTemporarySibling(output);
    directory.adoptAtomicallyReplacedCandidate(output);
}

}  // namespace

// The returned source can point into `ownedCandidates`, so that vector must keep its entries for
// as long as the result is in use.
PDFCompressionPreparedSource PDFCompressionSourceNormalizer::normalize(
    const std::optional<PDFCompressionCandidate>& stage, const PDFCompressionPreparedSource& input,
    std::int64_t sourceSize, const PDFCompressionAnalysis& analysis, PDFCompressionOwnedCandidateDirectory& directory,
    PDFCompressionExecutableSession& executables,
    std::vector<std::unique_ptr<PDFCompressionPublishedOutput>>& ownedCandidates,
    std::vector<std::string>& diagnostics) const {
    if (!stage) return input;
    support::throwIfCancelled();

    // Records the reason under the strategy's name and returns the input with the stage's
    // signature noted as a fallback, so later code can tell a failed stage from one that was never
    // asked for.
    const auto fallBack = [&](const std::string& reason) {
        diagnostics.push_back(stage->strategyName + ": " + reason);
        return input.withFallback(stage->strategySignature);
    };

    if (isQuarantined(directory)) return fallBack("workspace quarantined; stage skipped");

    // Failures up to the output file's creation end the compression.
    reserveForOneMoreOutput(directory, ownedCandidates, sourceSize, sourceSize, maximumRetainedBytes);
    const auto lease = executables.bind(*stage);
    const support::FileURL output = directory.candidateURL(stage->id);
    const bool muPDF = stage->tool == PDFCompressionCandidateTool::mupdf;

    try {
        // The input is verified before and after the tool run. An output made from a source that
        // changed in between must not be accepted.
        input.verifyForUse();
        const auto registered = directory.candidates().find(output.lastPathComponent());
        if (registered == directory.candidates().end()) throw PDFCompressionProcessorError::failedToCreateOutput();
        const PDFCompressionCandidateExecutor executor{runner};
        executor.generate(*stage, input.url, sourceSize, output, registered->second.descriptor.get(), analysis, lease,
                          directory, nullptr);
        input.verifyForUse();
    } catch (const support::CancellationError&) {
        // Listed ahead of the general handler so that a cancellation is never turned into a
        // fallback.
        throw support::CancellationError();
    } catch (const std::exception& failure) {
        // A tool killed because the task was cancelled may surface as an
        // ordinary failure; the cancellation wins, so nothing falls back then.
        support::throwIfCancelled();
        // MuPDF stopped before its rename leaves "<out>.tmp": kept, and the
        // run folder quarantined, so later stages skip.
        if (muPDF) {
            // Errors from keeping the remnant are swallowed, because the failure to report is that
            // of the tool run.
            try {
                keepMuPDFReplacement(directory, output);
            } catch (...) {
            }
        }
        // A source that changed under the run is no reason to fall back.
        input.verifyForUse();
        return fallBack("pre-stage failed, using prior source: " + std::string(failure.what()));
    }

    try {
        if (muPDF) {
            keepMuPDFReplacement(directory, output);
            // A remnant beside a run that reported success: whatever the
            // output holds, nobody vouches for it.
            if (directory.quarantined()) throw PDFCompressionProcessorError::temporaryWorkspaceUnavailable();
        }
        // The tool has just written by path, so folder and file are proven again before ownership
        // is taken.
        directory.verifyPathIdentity();
        directory.verifyCandidate(output);
        // The output receives its own close-on-exec duplicate of the descriptor. From here on the
        // file belongs to `ownedCandidates`, even if a later step falls back.
        ownedCandidates.push_back(
            directory.adoptCandidate(output, [](int descriptor) { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }));
        const PDFCompressionPublishedOutput& adopted = *ownedCandidates.back();
        if (afterAdoption) afterAdoption(adopted);
        // An empty file is no document: the candidates would all read nothing.
        if (adopted.identity().size < 1) throw PDFCompressionProcessorError::failedToCreateOutput();
        // Hashing takes time, so the identity is checked on both sides of it. The digest then
        // belongs to the file that was adopted.
        adopted.verifyIdentity();
        const PDFCompressionDigestBytes digest = PDFCompressionCandidateDigest::digest(
            adopted.descriptor(), PDFCompressionPreparedSource::maximumDigestBytes);
        adopted.verifyIdentity();
        support::throwIfCancelled();

        PDFCompressionPreparedSource prepared;
        prepared.url = output;
        prepared.stages = input.stages;
        // Stages accumulate: the earlier ones are copied from the input and this one is appended
        // with the digest of its output.
        prepared.stages.push_back({stage->strategySignature, PDFCompressionPreparedSource::Outcome::applied(digest)});
        // Points at the object held by the unique pointer, not at the vector's slot, so growth of
        // the vector does not move it.
        prepared.retainedOutput = &adopted;
        prepared.expectedDigest = digest;
        return prepared;
    } catch (const support::CancellationError&) {
        throw support::CancellationError();
    } catch (const std::exception& failure) {
        // The failure may only be a side effect of a cancel, so that is checked before falling
        // back.
        support::throwIfCancelled();
        return fallBack("pre-stage failed, using prior source: " + std::string(failure.what()));
    }
}

}  // namespace media_compression
