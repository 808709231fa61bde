// The visual comparison on real renderings against the plain computation it
// must equal: every plane drawn, blurred and differentiated pixel by pixel,
// and each of the nine offsets summed pixel by pixel in its own pass. The
// fast comparison works through whole rows, fills uniform rows and gathers
// the nine offsets row by row; its scores must be the same doubles, and its
// planes the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_compression_original_page_source.hpp"
#include "media_compression/pdf_render_budget.hpp"
#include "media_compression/pdf_visual_planes.hpp"
#include "media_compression/pdf_visual_similarity.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "shared_invoices.hpp"
#include "visual_offset_scores.hpp"

namespace media_compression {
namespace {

namespace fs = std::filesystem;
using document_workflow::testing::GrayPicture;
using document_workflow::testing::PDFWriter;

// The gray plane holds one byte per pixel and the chroma plane two, interleaved: blue minus green
// first, then red minus green. Both are packed without row padding, so pixel (x, y) sits at y *
// width + x whatever the image's own row stride.
struct DrawnPlanes {
    std::vector<std::uint8_t> gray;
    std::vector<std::uint8_t> chroma;
};

// Reads through pixel(x, y) and writes to the packed index i, so bytes that pad a row never reach
// a plane. Each pixel is put over white first, which makes two storages of the same visible colour
// give the same plane bytes.
DrawnPlanes drawnPixelByPixel(const RgbaImage& image) {
    DrawnPlanes planes{std::vector<std::uint8_t>(image.width * image.height),
                       std::vector<std::uint8_t>(image.width * image.height * 2)};
    for (std::size_t y = 0; y < image.height; ++y)
        for (std::size_t x = 0; x < image.width; ++x) {
            const std::size_t i = y * image.width + x;
            const visual_planes::RGB pixel = visual_planes::overWhite(image.pixel(x, y));
            planes.gray[i] = visual_planes::deviceGray(pixel);
            // A difference lies in -255 to 255. Halving it truncates toward zero to -127 to 127,
            // and adding 128 gives 1 to 255, which fits the byte. Pure green gives -255 / 2 = -127
            // and so 1; equal channels give the neutral 128.
            planes.chroma[2 * i] = static_cast<std::uint8_t>((int{pixel.blue} - int{pixel.green}) / 2 + 128);
            planes.chroma[2 * i + 1] = static_cast<std::uint8_t>((int{pixel.red} - int{pixel.green}) / 2 + 128);
        }
    return planes;
}

// Across into a copy, then down into a fresh copy; the border columns and
// the top and bottom rows keep the plane's values.
std::vector<std::uint8_t> blurredPixelByPixel(const std::vector<std::uint8_t>& plane, std::size_t w, std::size_t h) {
    // Both passes are skipped if either side is too short. Without this return a plane 2 wide and
    // 3 high would still go through the downward pass, because that pass covers every column.
    if (w <= 2 || h <= 2) return plane;
    // The copy supplies the first and last column, which have no neighbour on one side. This pass
    // includes the top and bottom rows, since the downward pass reads them as neighbours.
    std::vector<std::uint8_t> across = plane;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 1; x + 1 < w; ++x)
            across[y * w + x] = static_cast<std::uint8_t>(
                (plane[y * w + x - 1] + 2 * plane[y * w + x] + plane[y * w + x + 1]) / 4);
    // Starts from the plane again and not from `across`; otherwise the top and bottom rows would
    // keep values already blurred sideways. A top row of 0, 101, 0 must stay 101 in the middle,
    // while `across` holds 202 / 4 = 50 there.
    std::vector<std::uint8_t> result = plane;
    for (std::size_t y = 1; y + 1 < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            result[y * w + x] = static_cast<std::uint8_t>(
                (across[(y - 1) * w + x] + 2 * across[y * w + x] + across[(y + 1) * w + x]) / 4);
    return result;
}

// Adds the absolute horizontal and vertical differences in integers, without a square root. Each
// of the two is at most 4 x 255 = 1020, so the sum needs more than a byte but fits 16 bits. The
// result has the plane's length, and pixels without all eight neighbours stay 0.
std::vector<std::uint16_t> sobelPixelByPixel(const std::vector<std::uint8_t>& plane, std::size_t w, std::size_t h) {
    std::vector<std::uint16_t> result(plane.size(), 0);
    if (w < 3 || h < 3) return result;
    const auto at = [&](std::size_t x, std::size_t y) { return int{plane[y * w + x]}; };
    for (std::size_t y = 1; y + 1 < h; ++y)
        for (std::size_t x = 1; x + 1 < w; ++x) {
            const int gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) -
                           (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const int gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) -
                           (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            result[y * w + x] = static_cast<std::uint16_t>(std::abs(gx) + std::abs(gy));
        }
    return result;
}

// Compares colours after drawing over white, so differing bytes can still count as alike. It loops
// over the size of `a` alone, so `b` must be at least as large, and it does not look at the colour
// space.
bool drawnAlike(const RgbaImage& a, const RgbaImage& b) {
    for (std::size_t y = 0; y < a.height; ++y)
        for (std::size_t x = 0; x < a.width; ++x) {
            const auto p = visual_planes::overWhite(a.pixel(x, y));
            const auto q = visual_planes::overWhite(b.pixel(x, y));
            if (p.red != q.red || p.green != q.green || p.blue != q.blue) return false;
        }
    return true;
}

// Offset after offset, pixel after pixel, dy outer and dx inner; a later
// offset wins only with a strictly larger combined value.
PDFVisualSimilarityResult comparedPixelByPixel(const RgbaImage& a, const RgbaImage& b) {
    // For an image with pixels, offset (0, 0) would reach the same three ones. An image without
    // pixels also returns here, whereas the sums would have no pair to count and give 0, 1, 0.
    if (drawnAlike(a, b)) return {1, 1, 1};
    const std::size_t w = a.width;
    const std::size_t h = a.height;
    const DrawnPlanes planesA = drawnPixelByPixel(a);
    const DrawnPlanes planesB = drawnPixelByPixel(b);
    // Luminance is compared on the blurred gray, but the edges are taken from the unblurred gray
    // and the chroma is not blurred at all. Feeding blurA to the edge step would change every edge
    // score that depends on fine detail.
    const auto blurA = blurredPixelByPixel(planesA.gray, w, h);
    const auto blurB = blurredPixelByPixel(planesB.gray, w, h);
    const auto edgeA = sobelPixelByPixel(planesA.gray, w, h);
    const auto edgeB = sobelPixelByPixel(planesB.gray, w, h);
    PDFVisualSimilarityResult best;
    // Each score lies between 0 and 1 and the edge score counts twice, so a combined value lies
    // between 0 and 4. Starting at -1 makes the first offset, (-1, -1), count even when it scores
    // 0.
    double bestCombined = -1;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const PDFVisualSimilarityResult scores = testing::scoresAtOffset(
                {blurA, edgeA, planesA.chroma}, {blurB, edgeB, planesB.chroma}, w, h, dx, dy);
            const double combined = scores.luminanceScore + 2 * scores.edgeScore + scores.colorScore;
            if (combined > bestCombined) {
                bestCombined = combined;
                best = scores;
            }
        }
    return best;
}

// A page of a PDF at the given resolution, through the validation's own
// renderer (the pixel size as the original page source chooses it).
RgbaImage rendered(const std::string& pdf, int pageIndex, double dpi) {
    const auto document = pdfmodel::Document::openBytes(pdf);
    // EXPECT records the failure, and the return after it prevents the null access. ASSERT cannot
    // be used here because it returns without a value.
    EXPECT_TRUE(document);
    if (!document) return {};
    // create_page hands over a page the caller owns. Declared after the document, it is also
    // destroyed before it.
    const std::unique_ptr<poppler::page> page(document->poppler().create_page(pageIndex));
    EXPECT_TRUE(page);
    if (!page) return {};
    const PDFSize size =
        PDFRenderBudget::pixelSize(PDFCompressionOriginalPageSource::displayedCropBoxSize(*page), dpi);
    auto image = PDFCompressionOriginalPageSource::render(*page, size);
    EXPECT_TRUE(image);
    return image ? std::move(*image) : RgbaImage{};
}

// The cast to 32 bits comes before the multiplication, so the product wraps and the shift leaves
// its top three bits: a value from 0 to 7. It depends on the position alone, so every run gets the
// same grain.
std::uint8_t grain(std::size_t x, std::size_t y) {
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(x * 73856093u ^ y * 19349663u) * 2654435761u) >> 29);
}

// What a compressor leaves of a page: the content one pixel to the right
// and one down, with a little grain on every channel.
RgbaImage shiftedWithGrain(const RgbaImage& image) {
    // The loops start at 1, so row 0 and column 0 keep this white, and so does the alpha of every
    // pixel.
    RgbaImage result = RgbaImage::white(image.width, image.height);
    for (std::size_t y = 1; y < image.height; ++y)
        for (std::size_t x = 1; x < image.width; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                // The channel number moves the grain row, so the three channels of a pixel can
                // change by different amounts and the grain shows in chroma too. The subtraction
                // is done in int: 3 - 7 is -4 and becomes 0 below, where a byte would wrap to 252.
                const int value = image.pixel(x - 1, y - 1)[c] - grain(x, y + c);
                result.pixel(x, y)[c] = static_cast<std::uint8_t>(std::max(0, value));
            }
    return result;
}

// Partly transparent pixels, some with colour above their alpha (which
// drawing over white clamps), and a padded row stride.
RgbaImage translucentPadded(const RgbaImage& image) {
    RgbaImage result = image;
    result.rowStride = image.width * 4 + 20;
    // The storage is resized for the new stride before the rows are copied in. Each row then ends
    // in 20 zero bytes that belong to no pixel.
    result.bytes.assign(result.rowStride * image.height, 0);
    for (std::size_t y = 0; y < image.height; ++y) {
        std::copy_n(image.pixel(0, y), image.width * 4, result.pixel(0, y));
        // Every seventh pixel is changed, and the first one moves with y % 7, so the changed
        // pixels form diagonals. With grain from 0 to 7 the alpha runs from 90 to 230, neither
        // fully clear nor opaque.
        for (std::size_t x = y % 7; x < image.width; x += 7)
            result.pixel(x, y)[3] = static_cast<std::uint8_t>(90 + grain(x, y) * 20);
    }
    return result;
}

// The same picture stored differently: every white pixel as fully
// transparent black, which draws as the same white.
RgbaImage whiteAsTransparent(const RgbaImage& image) {
    RgbaImage result = image;
    for (std::size_t y = 0; y < image.height; ++y)
        for (std::size_t x = 0; x < image.width; ++x) {
            std::uint8_t* pixel = result.pixel(x, y);
            // Alpha is tested too, so only opaque white is replaced. The result differs in its
            // bytes but must still pass the exact comparison.
            if (pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255 && pixel[3] == 255) std::fill_n(pixel, 4, 0);
        }
    return result;
}

// The page on tinted, darker paper: blank rows stay blank but differ from
// the original's in gray and in colour.
RgbaImage tinted(const RgbaImage& image) {
    RgbaImage result = image;
    for (std::size_t y = 0; y < image.height; ++y)
        for (std::size_t x = 0; x < image.width; ++x) {
            std::uint8_t* pixel = result.pixel(x, y);
            // Green stays as it is, so the tint shows in both chroma values. White becomes (249,
            // 255, 241): blue gives -14 / 2 + 128 = 121 and red -6 / 2 + 128 = 125.
            pixel[0] = static_cast<std::uint8_t>(std::max(0, pixel[0] - 6));
            pixel[2] = static_cast<std::uint8_t>(std::max(0, pixel[2] - 14));
        }
    return result;
}

// A gradient that wraps at 256, so it has sharp jumps as well as slopes: at (40, 0) the sum 280
// becomes 24. The x * y term keeps the rows from being plain shifts of one another.
GrayPicture waves(int width, int height) {
    GrayPicture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.pixels[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint8_t>((x * 7 + y * 3 + (x * y) % 23) % 256);
    return picture;
}

struct Pair {
    std::string name;
    RgbaImage original;
    RgbaImage candidate;
};

// Renders the first page once and derives all six pairs from it. The identical pair and the one
// with transparent white are drawn alike and take the exact path; the last pair alters both sides.
std::vector<Pair> pairsOf(const std::string& name, const std::string& pdf, double dpi) {
    const RgbaImage page = rendered(pdf, 0, dpi);
    std::vector<Pair> pairs = {
        {name + ", identical", page, page},
        {name + ", shifted with grain", page, shiftedWithGrain(page)},
        {name + ", translucent and padded", page, translucentPadded(page)},
        {name + ", white stored as transparent", page, whiteAsTransparent(page)},
        {name + ", tinted paper", page, tinted(page)},
        {name + ", tinted paper shifted with grain", tinted(page), shiftedWithGrain(page)},
    };
    return pairs;
}

TEST(VisualSimilarityOnRenderedPages, EqualsThePixelByPixelComputation) {
    std::vector<Pair> pairs;
    const std::string scan = PDFWriter().scannedPage({"Rechnung 2024-17", "Position 1: 12,00 EUR"}, 150).data();
    const std::string photo = PDFWriter().picturePage(waves(301, 233), {300, 233}).data();
    const std::string text = PDFWriter()
                                 .textLines({"Rechnung Nr. 4711", "Summe 1.234,56 EUR"})
                                 .textLines({"Seite zwei"}, {842, 595})
                                 .data();
    for (auto& pair : pairsOf("generated scan", scan, 50)) pairs.push_back(std::move(pair));
    for (auto& pair : pairsOf("generated picture", photo, 101)) pairs.push_back(std::move(pair));
    for (auto& pair : pairsOf("generated text", text, 45)) pairs.push_back(std::move(pair));
    // Two different pages cropped to one size: a candidate that lost its
    // content.
    RgbaImage second = rendered(text, 1, 45);
    RgbaImage first = rendered(text, 0, 45);
    // The smallest of the four sides gives a square that fits in both pages, since the comparison
    // demands equal sizes.
    const std::size_t side = std::min({first.width, first.height, second.width, second.height});
    const auto cropped = [side](const RgbaImage& image) {
        RgbaImage result = RgbaImage::white(side, side);
        for (std::size_t y = 0; y < side; ++y) std::copy_n(image.pixel(0, y), side * 4, result.pixel(0, y));
        return result;
    };
    pairs.push_back({"two different text pages", cropped(first), cropped(second)});
    if (const auto folder = testing::sharedInvoiceFolder()) {
        int taken = 0;
        for (const auto& entry : fs::directory_iterator(*folder)) {
            if (entry.path().extension() != ".pdf" || taken++ == 2) continue;
            std::ifstream file(entry.path(), std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(bytes.empty());
            for (auto& pair : pairsOf(entry.path().filename().string(), bytes, 40)) pairs.push_back(std::move(pair));
        }
    }

    const auto none = PDFCompressionCancellationContext::disabled();
    for (const Pair& pair : pairs) {
        // Adds the pair's name and size to every failure reported in this round of the loop.
        SCOPED_TRACE(pair.name + " " + std::to_string(pair.original.width) + " x " +
                     std::to_string(pair.original.height));
        ASSERT_GT(pair.original.width, 16u);
        for (const RgbaImage* image : {&pair.original, &pair.candidate}) {
            const DrawnPlanes planes = drawnPixelByPixel(*image);
            EXPECT_EQ(visual_planes::luminance(*image, none), planes.gray);
            EXPECT_EQ(visual_planes::chroma(*image, none), planes.chroma);
            // Drawing both planes in one call must give the same bytes as the two separate calls
            // above.
            const visual_planes::DrawnPlanes both = visual_planes::luminanceAndChroma(*image, none);
            EXPECT_EQ(both.luminance, planes.gray);
            EXPECT_EQ(both.chroma, planes.chroma);
            const std::size_t w = image->width;
            const std::size_t h = image->height;
            // Blur and edges are given the plainly drawn gray, so a fault in the drawing does not
            // show up as a fault in these steps.
            EXPECT_EQ(visual_planes::tentBlur(planes.gray, w, h, none), blurredPixelByPixel(planes.gray, w, h));
            EXPECT_EQ(visual_planes::sobelMagnitude(planes.gray, w, h, none), sobelPixelByPixel(planes.gray, w, h));
        }
        EXPECT_EQ(PDFExactImageComparison::matches(pair.original, pair.candidate),
                  drawnAlike(pair.original, pair.candidate));
        // Exact equality of doubles is a fair demand here: the plain sums are integers, which do
        // not depend on the order of addition, and floating point enters only in the final
        // divisions.
        EXPECT_EQ(PDFVisualSimilarity().compare(pair.original, pair.candidate),
                  comparedPixelByPixel(pair.original, pair.candidate));
    }
}

}  // namespace
}  // namespace media_compression
