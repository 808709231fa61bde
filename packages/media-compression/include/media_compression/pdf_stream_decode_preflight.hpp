#pragma once
// The worst case of decoding a stream, judged before anything is decoded:
// the declared length times each filter's largest expansion. A filter whose
// expansion cannot be bounded is refused. This is the one table of factors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media_compression::PDFStreamDecodePreflight {

// True exactly when the worst case stays within `decodedLimit`; false for a
// negative argument, a refused filter, or a worst case beyond 64 bits.
bool allowsCopy(std::int64_t encodedBytes, const std::vector<std::string>& filters, std::int64_t decodedLimit);

// The worst-case decoded size: `encodedBytes` times every filter's factor;
// absent for a negative size, a refused filter, or a product beyond 64 bits.
std::optional<std::int64_t> worstCase(std::int64_t encodedBytes, const std::vector<std::string>& filters);

// A filter's largest expansion, by its exact full name or abbreviation;
// absent for a refused or unknown filter.
std::optional<std::int64_t> expansionFactor(std::string_view filter);

}  // namespace media_compression::PDFStreamDecodePreflight
