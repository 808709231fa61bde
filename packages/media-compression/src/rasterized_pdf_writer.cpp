#include "media_compression/rasterized_pdf_writer.hpp"

#include <cmath>
#include <cstring>
#include <memory>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "media_compression/jpeg_encoder.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_image_document_writer.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kLargestSide = 16'384.0;
constexpr std::int64_t kMostPixels = 32'000'000;
constexpr std::int64_t kByteBudget = 268'435'456;
// Bytes the budget counts per pixel: poppler's own 4-byte bitmap, the
// picture it hands over and the encoder's copy may all live at once.
constexpr std::int64_t kRGBBytesPerPixel = 12;
constexpr std::int64_t kGrayBytesPerPixel = 9;

[[noreturn]] void failCreating() { throw PDFCompressionProcessorError::failedToCreateOutput(); }


// The rounding works on the product as computed: a product a hair above an
// integer takes the next one.
std::int64_t pixelsFor(double unrounded) {
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(unrounded)));
}

// The page's /Rotate as poppler reads it, in degrees 0...359.
std::int64_t rotationDegrees(const poppler::page& page) {
    switch (page.orientation()) {
    case poppler::page::portrait: return 0;
    case poppler::page::landscape: return 90;
    case poppler::page::upside_down: return 180;
    case poppler::page::seascape: return 270;
    }
    return 0;
}

// poppler adds the page's own rotation to the one asked for; asking for its
// complement draws the page as it stands in its box.
poppler::rotation_enum unrotating(std::int64_t degrees) {
    switch (degrees) {
    case 90: return poppler::rotate_270;
    case 180: return poppler::rotate_180;
    case 270: return poppler::rotate_90;
    default: return poppler::rotate_0;
    }
}

// poppler's rows, padded to its stride, become rows without padding: one
// byte per pixel in grey, three (red, green, blue) in colour.
std::optional<RasterImage> pixelsOf(const poppler::image& image, RasterizedPDFColorMode mode) {
    const auto width = static_cast<std::size_t>(image.width());
    const auto height = static_cast<std::size_t>(image.height());
    const auto stride = static_cast<std::size_t>(image.bytes_per_row());
    RasterImage pixels = RasterImage::blank(width, height, mode == RasterizedPDFColorMode::rgb ? 3 : 1);
    if (stride < pixels.rowBytes()) return std::nullopt;
    const char* data = image.const_data();
    for (std::size_t y = 0; y < height; ++y) std::memcpy(pixels.row(y), data + y * stride, pixels.rowBytes());
    return pixels;
}

}  // namespace

std::optional<RasterImage> RasterizedPDFWriter::drawPage(const poppler::page& page, const RasterizedPDFPageFrame& frame) {
    poppler::page_renderer renderer;
    renderer.set_image_format(frame.colorMode == RasterizedPDFColorMode::rgb ? poppler::image::format_rgb24
                                                                             : poppler::image::format_gray8);
    renderer.set_paper_color(0xffffffff);
    renderer.set_render_hint(poppler::page_renderer::antialiasing);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
    const auto dpi = static_cast<double>(frame.dpi);
    // The slice from the box's top left corner fixes the bitmap's size; the
    // renderer never chooses it.
    const poppler::image image =
        renderer.render_page(&page, dpi, dpi, 0, 0, static_cast<int>(frame.pixelWidth),
                             static_cast<int>(frame.pixelHeight), unrotating(rotationDegrees(page)));
    if (!image.is_valid() || image.width() != frame.pixelWidth || image.height() != frame.pixelHeight)
        return std::nullopt;
    const auto expected = frame.colorMode == RasterizedPDFColorMode::rgb ? poppler::image::format_rgb24
                                                                         : poppler::image::format_gray8;
    if (image.format() != expected) return std::nullopt;
    return pixelsOf(image, frame.colorMode);
}

RasterizedPDFPageFrame RasterizedPDFWriter::frame(double x, double y, double width, double height, std::int64_t dpi,
                                                  RasterizedPDFColorMode colorMode) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) || !(width > 0) ||
        !(height > 0))
        failCreating();
    const double scale = static_cast<double>(dpi) / kPointsPerInch;
    const double unroundedWidth = scale * width;
    const double unroundedHeight = scale * height;
    if (!std::isfinite(unroundedWidth) || !std::isfinite(unroundedHeight) || unroundedWidth > kLargestSide ||
        unroundedHeight > kLargestSide)
        failCreating();
    const std::int64_t pixelWidth = pixelsFor(unroundedWidth);
    const std::int64_t pixelHeight = pixelsFor(unroundedHeight);
    // Both sides are at most 16,385, so neither product can overflow.
    const std::int64_t pixels = pixelWidth * pixelHeight;
    const std::int64_t bytesPerPixel =
        colorMode == RasterizedPDFColorMode::rgb ? kRGBBytesPerPixel : kGrayBytesPerPixel;
    if (pixels > kMostPixels || pixels * bytesPerPixel > kByteBudget) failCreating();
    return {width, height, dpi, pixelWidth, pixelHeight, colorMode};
}

RasterizedPDFPage RasterizedPDFWriter::render(const poppler::page& page, std::int64_t dpi, double jpegQuality,
                                              RasterizedPDFColorMode colorMode) {
    return render(page, dpi, jpegQuality, colorMode, &drawPage);
}

RasterizedPDFPage RasterizedPDFWriter::render(const poppler::page& page, std::int64_t dpi, double jpegQuality,
                                              RasterizedPDFColorMode colorMode, const PageDrawing& draw) {
    // poppler has already clipped the crop box to the media box.
    poppler::rectf box = page.page_rect(poppler::crop_box);
    if (!(box.width() > 0) || !(box.height() > 0)) box = page.page_rect(poppler::media_box);
    const RasterizedPDFPageFrame pageFrame = frame(box.x(), box.y(), box.width(), box.height(), dpi, colorMode);
    support::throwIfCancelled();
    std::optional<RasterImage> pixels;
    try {
        pixels = draw(page, pageFrame);
    } catch (const std::bad_alloc&) {
        failCreating();
    }
    if (!pixels || pixels->width != static_cast<std::size_t>(pageFrame.pixelWidth) ||
        pixels->height != static_cast<std::size_t>(pageFrame.pixelHeight))
        failCreating();
    support::throwIfCancelled();
    std::optional<std::string> jpeg = encodeJPEG(*pixels, jpegQuality);
    pixels.reset();
    if (!jpeg) failCreating();
    support::throwIfCancelled();
    return {pageFrame.boxWidth, pageFrame.boxHeight, pageFrame.pixelWidth, pageFrame.pixelHeight,
            colorMode, rotationDegrees(page), std::move(*jpeg)};
}

void RasterizedPDFWriter::writePages(const pdfmodel::Document& document, PDFByteWriter& writer, std::int64_t dpi,
                                     double jpegQuality, RasterizedPDFColorMode colorMode) {
    const auto pageCount = static_cast<std::int64_t>(document.pageCount());
    PDFImageDocumentWriter::writeDocument(pageCount, writer, [&](std::int64_t index) {
        const std::unique_ptr<poppler::page> page(document.poppler().create_page(static_cast<int>(index)));
        if (!page) throw PDFCompressionProcessorError::failedToReadPDF();
        return render(*page, dpi, jpegQuality, colorMode);
    });
}

}  // namespace media_compression
