#pragma once
// The original's pages rendered once at 144 dpi, with their text, kept in a
// least-recently-used store of at most 32 MiB, so that screening and full
// validation of many candidates re-use them. Not thread-safe: one
// validation session uses it, on one thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_render_budget.hpp"
#include "media_compression/rgba_image.hpp"

namespace poppler {
class page;
}

namespace media_compression {

namespace pdfmodel {
class Document;
}

class PDFCompressionOriginalPageSource {
public:
    struct Reference {
        // The page's extracted text, empty when it has none.
        std::string text;
        RgbaImage image;

        // Image bytes (row stride x height) plus the text's UTF-8 bytes;
        // absent when the sum overflows.
        std::optional<std::int64_t> byteCost() const;
    };

    using DocumentProvider = std::function<pdfmodel::Document*()>;
    using LoadReference = std::function<std::shared_ptr<const Reference>(std::int64_t pageIndex)>;

    static constexpr std::int64_t maximumRetainedBytes = 33'554'432;
    static constexpr double referenceDPI = 144;

    // Pages of the document the provider gives (none: no references).
    explicit PDFCompressionOriginalPageSource(DocumentProvider document);
    // References from any loader; the store's rules stay the same.
    explicit PDFCompressionOriginalPageSource(LoadReference loadReference);

    // The page's reference, rendered on first use and kept while it fits;
    // null when the page is missing or cannot be rendered. Raises
    // support::CancellationError before and after a load.
    std::shared_ptr<const Reference> reference(std::int64_t pageIndex);

    std::int64_t retainedBytes() const { return retainedBytes_; }

    // The page's crop box as it appears on screen: width and height
    // exchanged for a page turned by 90 or 270 degrees.
    static PDFSize displayedCropBoxSize(const poppler::page& page);
    // The page's crop box drawn at exactly the size's whole pixels (the
    // scale from the size's fractional values) on opaque white, as sRGB
    // RGBA with premultiplied alpha; none for a side below 1 pixel or a
    // failed rendering.
    static std::optional<RgbaImage> render(const poppler::page& page, PDFSize size);
    // The page's text as poppler extracts it; empty when it has none.
    static std::string text(const poppler::page& page);

private:
    LoadReference loadReference_;
    std::map<std::int64_t, std::shared_ptr<const Reference>> references_;
    // Least recently used first.
    std::vector<std::int64_t> recency_;
    std::int64_t retainedBytes_ = 0;
};

}  // namespace media_compression
