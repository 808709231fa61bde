#include "media_compression/pdf_compression_prepared_source.hpp"

#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"

namespace media_compression {
namespace {

std::string lowercaseHex(const PDFCompressionDigestBytes& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace

std::string PDFCompressionPreparedSource::identity() const {
    std::string text;
    for (const Stage& stage : stages) {
        if (!text.empty()) text += '|';
        text += stage.signature;
        text += '=';
        text += stage.outcome.appliedDigest ? lowercaseHex(*stage.outcome.appliedDigest) : std::string("fallback");
    }
    return text;
}

void PDFCompressionPreparedSource::verifyForUse() const {
    if (retainedOutput == nullptr || !expectedDigest) return;
    retainedOutput->verifyIdentity();
    const PDFCompressionDigestBytes digest =
        PDFCompressionCandidateDigest::digest(retainedOutput->descriptor(), maximumDigestBytes);
    retainedOutput->verifyIdentity();
    if (digest != *expectedDigest) throw PDFCompressionProcessorError::failedToCreateOutput();
}

PDFCompressionPreparedSource PDFCompressionPreparedSource::withFallback(std::string signature) const {
    PDFCompressionPreparedSource next = *this;
    next.stages.push_back({std::move(signature), Outcome::fallback()});
    return next;
}

}  // namespace media_compression
