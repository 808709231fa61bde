/*
 * Supplies the text and a rendered RGBA image of original pages, and keeps recent ones in a cache
 * bounded by bytes. reference serves a stored page or calls loadReference_, which is either handed
 * to the constructor or built around loadFrom and a document provider. loadFrom computes the pixel
 * size, renders the page and extracts its text. The map, the recency list and the byte total must
 * change together: each stored page has one place in the list and its cost in the total.
 */
#include "media_compression/pdf_compression_original_page_source.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

std::shared_ptr<const PDFCompressionOriginalPageSource::Reference> loadFrom(pdfmodel::Document* document,
                                                                           std::int64_t pageIndex) {
    // A missing document and an index out of range both give null. The cast to int below loses
    // nothing, since the index is less than the page count.
    if (!document || pageIndex < 0 || pageIndex >= document->poppler().pages()) return nullptr;
    const std::unique_ptr<poppler::page> page(document->poppler().create_page(static_cast<int>(pageIndex)));
    if (!page) return nullptr;
    // The size comes from the displayed box, with rotation applied, which is the same box render
    // uses to work out its resolutions.
    const PDFSize pixels = PDFRenderBudget::pixelSize(PDFCompressionOriginalPageSource::displayedCropBoxSize(*page),
                                                      PDFCompressionOriginalPageSource::referenceDPI);
    auto image = PDFCompressionOriginalPageSource::render(*page, pixels);
    if (!image) return nullptr;
    return std::make_shared<const PDFCompressionOriginalPageSource::Reference>(
        PDFCompressionOriginalPageSource::Reference{PDFCompressionOriginalPageSource::text(*page), std::move(*image)});
}

}  // namespace

std::optional<std::int64_t> PDFCompressionOriginalPageSource::Reference::byteCost() const {
    std::int64_t cost = 0;
    // The casts below need values that fit in a signed 64-bit integer, so these are tested first.
    if (image.rowStride > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) ||
        image.height > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) ||
        text.size() > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    // The cost is the pixel bytes plus the text bytes: a stride of 4000, 1000 rows and 500 bytes
    // of text cost 4,000,500. On overflow there is no cost, and reference then does not store the
    // page.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(image.rowStride), static_cast<std::int64_t>(image.height),
                               &cost) ||
        __builtin_add_overflow(cost, static_cast<std::int64_t>(text.size()), &cost))
        return std::nullopt;
    return cost;
}

PDFCompressionOriginalPageSource::PDFCompressionOriginalPageSource(DocumentProvider document)
    : loadReference_([document = std::move(document)](std::int64_t pageIndex) {
          // The provider is asked at each load, not at construction. An empty provider or a null
          // document makes the load return null.
          return loadFrom(document ? document() : nullptr, pageIndex);
      }) {}

PDFCompressionOriginalPageSource::PDFCompressionOriginalPageSource(LoadReference loadReference)
    : loadReference_(std::move(loadReference)) {}

std::shared_ptr<const PDFCompressionOriginalPageSource::Reference> PDFCompressionOriginalPageSource::reference(
    std::int64_t pageIndex) {
    support::throwIfCancelled();
    // A hit moves the page to the back, so the front is the page unused for longest. With 3, 5, 7
    // in the list, a hit on 3 leaves 5, 7, 3.
    if (const auto stored = references_.find(pageIndex); stored != references_.end()) {
        std::erase(recency_, pageIndex);
        recency_.push_back(pageIndex);
        return stored->second;
    }
    auto loaded = loadReference_(pageIndex);
    // A failed load is not remembered, so the next request for this page tries again.
    if (!loaded) return nullptr;
    // Checked before the cache is touched, so a cancelled load leaves its contents and total as
    // they were.
    support::throwIfCancelled();
    const auto cost = loaded->byteCost();
    // A page too large for the cache, or without a cost, is still returned to the caller, and no
    // stored page is evicted for it.
    if (!cost || *cost > maximumRetainedBytes) return loaded;
    // The cost is at most the maximum here, so the subtraction cannot go negative. With a maximum
    // of 100, a cost of 30 and 80 retained, pages are evicted until at most 70 remain.
    while (retainedBytes_ > maximumRetainedBytes - *cost && !recency_.empty()) {
        const std::int64_t oldest = recency_.front();
        recency_.erase(recency_.begin());
        if (const auto evicted = references_.find(oldest); evicted != references_.end()) {
            // The stored page is const, so this is the same cost that was added. Callers that
            // still hold the shared pointer keep the evicted page alive.
            retainedBytes_ -= evicted->second->byteCost().value_or(0);
            references_.erase(evicted);
        }
    }
    references_.emplace(pageIndex, loaded);
    recency_.push_back(pageIndex);
    retainedBytes_ += *cost;
    return loaded;
}

PDFSize PDFCompressionOriginalPageSource::displayedCropBoxSize(const poppler::page& page) {
    const poppler::rectf crop = page.page_rect(poppler::crop_box);
    const auto orientation = page.orientation();
    // Landscape and seascape are quarter turns, so the displayed width is the height of the
    // unrotated box.
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape)
        return {crop.height(), crop.width()};
    return {crop.width(), crop.height()};
}

std::optional<RgbaImage> PDFCompressionOriginalPageSource::render(const poppler::page& page, PDFSize size) {
    // The negated comparisons also reject NaN, and the upper bounds keep the casts to int within
    // range.
    if (!(size.width >= 1) || !(size.height >= 1) || size.width > static_cast<double>(std::numeric_limits<int>::max()) ||
        size.height > static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    const PDFSize crop = displayedCropBoxSize(page);
    // Both sides are divisors in the resolutions below. A crop width of 612 points drawn 1224
    // pixels wide gives 72 * 1224 / 612 = 144 dpi.
    if (!(crop.width > 0) || !(crop.height > 0)) return std::nullopt;

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(poppler::image::format_argb32);
    // The resolutions that map the crop box onto exactly width x height;
    // poppler turns the page by its /Rotate itself.
    const poppler::image rendered = renderer.render_page(&page, 72.0 * size.width / crop.width,
                                                         72.0 * size.height / crop.height, 0, 0, width, height);
    if (!rendered.is_valid() || rendered.format() != poppler::image::format_argb32) return std::nullopt;

    // poppler's ARGB32 is B, G, R, A in memory, premultiplied. A slice that
    // comes out short of the asked size leaves paper white at its edge.
    // Each row is made in a small buffer and appended, so that the image's
    // bytes are written once rather than filled with white first.
    RgbaImage image;
    image.width = static_cast<std::size_t>(width);
    image.height = static_cast<std::size_t>(height);
    image.rowStride = image.width * 4;
    image.bytes.reserve(image.rowStride * image.height);
    // Copying the smaller of the asked and the rendered size keeps reads inside poppler's image.
    const auto columns = static_cast<std::size_t>(std::min(width, rendered.width()));
    const auto rows = static_cast<std::size_t>(std::min(height, rendered.height()));
    // Source rows are stepped by poppler's own stride, which need not equal the width times four.
    const auto sourceStride = static_cast<std::size_t>(rendered.bytes_per_row());
    const auto* source = reinterpret_cast<const std::uint8_t*>(rendered.const_data());
    std::vector<std::uint8_t> row(image.rowStride, 255);
    for (std::size_t y = 0; y < image.height; ++y) {
        // The row buffer is reused and still holds the last rendered row here, so it is whitened
        // once. For a height of 10 with 8 rendered rows, rows 8 and 9 come out white. Columns past
        // the rendered width are never written and keep their initial 255.
        if (y == rows) std::fill(row.begin(), row.end(), 255);
        if (y < rows) {
            const std::uint8_t* in = source + y * sourceStride;
            std::uint8_t* out = row.data();
            for (std::size_t x = 0; x < columns; ++x, in += 4, out += 4) {
                // Swaps blue and red to get R, G, B, A; green and alpha keep their places.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = in[3];
            }
        }
        image.bytes.insert(image.bytes.end(), row.begin(), row.end());
    }
    return image;
}

std::string PDFCompressionOriginalPageSource::text(const poppler::page& page) {
    const poppler::byte_array utf8 = page.text().to_utf8();
    // The length comes from the iterators, so a zero byte in the text would not cut it short.
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace media_compression
