#pragma once
// The JPEG (DCT) image streams a document reaches through its pages'
// resources and its annotations' appearances, and those whose declared
// colour space implies another number of components than the JPEG frame
// header holds. A candidate may keep the original's inconsistent images
// byte for byte but may not introduce new ones: `mismatchesAreCovered`.
// The walk reads no content stream, so inline images are never seen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_compression/pdf_compression_cancellation_context.hpp"

namespace media_compression {

namespace pdfmodel {
class Document;
}

struct PDFImageStreamConsistencyInventory {
    struct Mismatch {
        std::string payloadDigest;  // SHA-256 of the JPEG bytes, lowercase hexadecimal
        std::int64_t declaredComponents = 0;
        std::int64_t encodedComponents = 0;
        std::int64_t width = -1;  // -1: no integer /Width
        std::int64_t height = -1;
        auto operator<=>(const Mismatch&) const = default;
    };

    static constexpr int kMaximumResourceAncestors = 64;
    static constexpr std::size_t kMaximumAnnotations = 1024;
    static constexpr int kMaximumResourceDepth = 32;
    static constexpr std::int64_t kMaximumResourceEntries = 32768;
    static constexpr std::int64_t kMaximumImages = 4096;
    static constexpr std::int64_t kEncodedImageLimit = std::int64_t{64} << 20;
    static constexpr std::int64_t kDecodedImageLimit = std::int64_t{128} << 20;
    static constexpr int kMaximumColourSpaceLookups = 3;
    static constexpr int kMaximumJPEGMarkers = 1024;

    std::vector<Mismatch> mismatches;  // in walk order
    std::int64_t undeterminableImages = 0;
    std::int64_t relevantImages = 0;  // DCT images inspected, masks included
    // A limit or a malformed structure stopped the walk; the other fields
    // are then incomplete.
    bool traversalWasLimited = false;

    // The pages in order. Cancellation, asked before every page, annotation,
    // gathered entry and resource stream, throws support::CancellationError;
    // nothing else leaves it.
    static PDFImageStreamConsistencyInventory of(const pdfmodel::Document& document,
                                                 const PDFCompressionCancellationContext& cancellation);

    // Every mismatch of this inventory occurs in `other`, counted with
    // multiplicity: one mismatch there covers one here.
    bool mismatchesAreCovered(const PDFImageStreamConsistencyInventory& other) const;

    // The component count of the first JPEG frame header, read within the
    // bytes and at most 1,024 markers; absent when a scan or the end of the
    // image comes first.
    static std::optional<int> jpegComponents(std::string_view bytes);
};

}  // namespace media_compression
