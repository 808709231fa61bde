#pragma once
// The one way to read the bytes of a PDF stream: refused (absent) when the
// declared length or the worst case of its filters could exceed the
// caller's limits, when the file holds more encoded bytes than the encoded
// limit, or when decoding produces more than the decoded limit — decoding
// stops there, so a decompression bomb never fills memory. A final DCT or
// JPX filter is left encoded, and the format says so.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

enum class PDFDataFormat { raw, jpegEncoded, jpeg2000 };

struct PDFStreamData {
    std::string data;
    PDFDataFormat format = PDFDataFormat::raw;
};

namespace PDFBoundedStreamData {

std::optional<PDFStreamData> copy(const pdfmodel::PdfObj& stream, std::int64_t encodedLimit,
                                  std::int64_t decodedLimit);

// A copy that judges the decoded size by decoding rather than by the
// filters' worst case: Flate data of a few hundred KiB may, by that worst
// case, exceed a limit its real content is far below. Every filter must
// still be one the preflight knows; the decoding stops one byte beyond the
// decoded limit. `exceedsLimits` tells a stream that really holds more than
// the limits (refused for its size) from one that cannot be read.
struct MeasuredCopy {
    std::optional<PDFStreamData> data;
    bool exceedsLimits = false;
};
MeasuredCopy copyMeasuringDecodedSize(const pdfmodel::PdfObj& stream, std::int64_t encodedLimit,
                                      std::int64_t decodedLimit);

// The stream dictionary's filter names in order (at most 8); absent when
// /Filter is malformed: not a name or an array of names, null included.
// Names that are no valid UTF-8 are repaired and then match no filter.
std::optional<std::vector<std::string>> filterNames(const pdfmodel::PdfObj& dictionary);

// Streams this process has started to decode; the tests show with it that
// a refused stream was never decoded.
std::uint64_t decodeCount();

}  // namespace PDFBoundedStreamData
}  // namespace media_compression
