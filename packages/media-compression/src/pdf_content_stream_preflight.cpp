/*
 * Checks the parts of a content stream against byte and token budgets before any operator runs.
 * accepts() takes the parts in order, and acceptsPart() goes from cheap to costly: declared length
 * and filters, bounded decoding, then a token count. Both totals belong to the caller, so a page
 * and the forms it draws can share one budget.
 */
#include "media_compression/pdf_content_stream_preflight.hpp"

#include <span>
#include <utility>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_content_token_budget.hpp"
#include "media_compression/pdf_stream_decode_preflight.hpp"

namespace media_compression::PDFContentStreamPreflight {
namespace {

using pdfmodel::PdfObj;

bool acceptsPart(const PdfObj& part, std::int64_t& decodedBytes, std::int64_t& tokens,
                 const PDFCompressionCancellationContext& cancellation, std::vector<std::string>* decodedParts) {
    if (cancellation.isCancelled()) return false;
    const auto dictionary = part.streamDictionary();
    if (!dictionary) return false;
    const auto lengthValue = dictionary->get("Length");
    const auto length = lengthValue ? lengthValue->integer() : std::nullopt;
    if (!length || *length < 0 || *length > kMaximumEncodedLength) return false;
    const auto filters = PDFBoundedStreamData::filterNames(*dictionary);
    if (!filters) return false;
    // The worst case is judged on the declaration alone, before decoding.
    if (!PDFStreamDecodePreflight::allowsCopy(*length, *filters, kMaximumDecodedBytes)) return false;

    // Keeps the limit passed to the decoder from being negative or above the maximum: with 70 of
    // 100 bytes used, this part may decode to 30.
    if (decodedBytes < 0 || decodedBytes > kMaximumDecodedBytes) return false;
    // Decoding stops as soon as the running total would pass its budget.
    auto data = PDFBoundedStreamData::copy(part, kMaximumEncodedLength, kMaximumDecodedBytes - decodedBytes);
    if (!data) return false;
    const auto size = static_cast<std::int64_t>(data->data.size());

    const std::int64_t remaining = kMaximumTokens - tokens;
    if (remaining < 0 || cancellation.isCancelled()) return false;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data->data.data()),
                                              data->data.size());
    const auto inspection = PDFContentTokenBudget::inspect(bytes, remaining, cancellation);
    if (!inspection) return false;
    // The totals grow only once the part has passed every check; the parts accepted before it stay
    // counted.
    decodedBytes += size;
    tokens += inspection->tokenCount;
    if (decodedParts) decodedParts->push_back(std::move(data->data));
    return true;
}

}  // namespace

// After a refusal decodedParts can hold the parts accepted so far, so its contents count only when
// the result is true.
bool accepts(const PDFContentStream& stream, std::int64_t& decodedBytes, std::int64_t& tokens,
             const PDFCompressionCancellationContext& cancellation, std::vector<std::string>* decodedParts) {
    if (cancellation.isCancelled()) return false;
    const auto& parts = stream.parts();
    if (!parts) return false;
    for (const auto& part : *parts)
        if (!acceptsPart(part, decodedBytes, tokens, cancellation, decodedParts)) return false;
    return true;
}

}  // namespace media_compression::PDFContentStreamPreflight
