#pragma once
// Proves, before a content stream reaches the operator scanner, that
// decoding and lexing it stays inside fixed budgets: each part's declared
// length, its filters' worst case (judged before anything is decoded), the
// decoded bytes and the tokens against running totals of the caller.
#include <cstdint>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_content_stream.hpp"

namespace media_compression::PDFContentStreamPreflight {

inline constexpr std::int64_t kMaximumEncodedLength = 67'108'864;
inline constexpr std::int64_t kMaximumDecodedBytes = 268'435'456;
inline constexpr std::int64_t kMaximumTokens = 250'000;

// True when every part was accepted; each accepted part adds its decoded
// size to `decodedBytes` and its tokens to `tokens`, also when a later part
// is refused. Each part is lexed on its own: no token runs into the next
// part. A requested cancellation refuses. With `decodedParts`, the decoded
// bytes of the accepted parts are handed over there, so that a scan of an
// accepted stream need not decode it again.
bool accepts(const PDFContentStream& stream, std::int64_t& decodedBytes, std::int64_t& tokens,
             const PDFCompressionCancellationContext& cancellation,
             std::vector<std::string>* decodedParts = nullptr);

}  // namespace media_compression::PDFContentStreamPreflight
