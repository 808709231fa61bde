#pragma once
// What the analysis learns of an image's JPEG encoding, and whether a
// single-component ICC image may be rewritten.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace media_compression {

enum class PDFSingleComponentICCImageState { none, protectedOnly, rewritable };

// The parsed header of a JPEG stream.
struct PDFJPEGHeader {
    using QuantizationTable = std::array<std::uint8_t, 64>;  // zigzag order

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t components = 0;
    QuantizationTable luminance{};
    std::optional<QuantizationTable> chrominance;

    friend bool operator==(const PDFJPEGHeader&, const PDFJPEGHeader&) = default;

    // Defined with the JPEG header reader.
    static std::optional<PDFJPEGHeader> read(std::span<const std::uint8_t> bytes);
    bool matchesStandardQuantization(std::int64_t quality) const;
};

// The evidence for one image stream: JPEG with its header and the largest
// resolution it is drawn at, or lossless.
struct PDFJPEGImageEvidence {
    enum class Kind { jpeg, lossless };

    Kind kind = Kind::lossless;
    std::optional<PDFJPEGHeader> header;  // with jpeg only
    double maximumDPI = 0;                // with jpeg only

    static PDFJPEGImageEvidence jpeg(PDFJPEGHeader header, double maximumDPI) {
        return {Kind::jpeg, std::move(header), maximumDPI};
    }
    static PDFJPEGImageEvidence lossless() { return {Kind::lossless, std::nullopt, 0}; }

    friend bool operator==(const PDFJPEGImageEvidence&, const PDFJPEGImageEvidence&) = default;
};

}  // namespace media_compression
