/*
 * Describes an input by the stages it went through and checks that its retained file still has the
 * expected content.
 */
#include "media_compression/pdf_compression_prepared_source.hpp"

#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "support/sha256.hpp"

namespace media_compression {

// Joins the stages in order, so two stages might read "a=09ff|b=fallback". An input without stages
// gives empty text.
std::string PDFCompressionPreparedSource::identity() const {
    std::string text;
    for (const Stage& stage : stages) {
        if (!text.empty()) text += '|';
        text += stage.signature;
        text += '=';
        const auto& digest = stage.outcome.appliedDigest;
        text += digest ? support::hexString(digest->data(), digest->size()) : std::string("fallback");
    }
    return text;
}

void PDFCompressionPreparedSource::verifyForUse() const {
    // Without a retained output or an expected digest there is nothing to compare, so the check
    // passes.
    if (retainedOutput == nullptr || !expectedDigest) return;
    retainedOutput->verifyIdentity();
    const PDFCompressionDigestBytes digest =
        PDFCompressionCandidateDigest::digest(retainedOutput->descriptor(), maximumDigestBytes);
    // Repeated after reading, so that a file replaced while it was being digested is refused.
    retainedOutput->verifyIdentity();
    if (digest != *expectedDigest) throw PDFCompressionProcessorError::failedToCreateOutput();
}

PDFCompressionPreparedSource PDFCompressionPreparedSource::withFallback(std::string signature) const {
    PDFCompressionPreparedSource next = *this;
    next.stages.push_back({std::move(signature), Outcome::fallback()});
    return next;
}

}  // namespace media_compression
