// The visual comparison of page validation on synthetic images: the exact
// test, the best of nine offsets, the budgets, and the integer planes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_render_budget.hpp"
#include "media_compression/pdf_visual_planes.hpp"
#include "media_compression/pdf_visual_similarity.hpp"
#include "visual_offset_scores.hpp"

namespace media_compression {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Calls `at` once per pixel, row by row, and takes its four bytes as red, green, blue and alpha.
// The white image supplies the size, the storage and the colour space; its pixels are all
// overwritten.
RgbaImage imageOf(std::size_t width, std::size_t height, const std::function<Pixel(std::size_t, std::size_t)>& at,
                  RgbaColorSpace space = RgbaColorSpace::sRGB) {
    RgbaImage image = RgbaImage::white(width, height, space);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const Pixel pixel = at(x, y);
            std::copy(pixel.begin(), pixel.end(), image.pixel(x, y));
        }
    return image;
}

// Colours that change from pixel to pixel without a pattern a shift could
// repeat.
Pixel noise(std::size_t x, std::size_t y) {
    // The cast to 32 bits comes before the last multiplication, so the product wraps at 32 bits
    // and the shift by 24 leaves one byte. The three colour bytes are separate parts of the same
    // hash.
    const auto hash = static_cast<std::uint32_t>((x * 73856093u) ^ (y * 19349663u)) * 2654435761u;
    return {static_cast<std::uint8_t>(hash >> 24), static_cast<std::uint8_t>(hash >> 16),
            static_cast<std::uint8_t>(hash >> 8), 255};
}

// Counts how often the comparison calls its third argument. The tests expect 0 when the exact test
// settles the result and 1 for a full computation, so all nine offsets share one traversal. The
// scores come back through `result`.
int countTraversals(const RgbaImage& a, const RgbaImage& b, PDFVisualSimilarityResult& result) {
    int traversals = 0;
    result = PDFVisualSimilarity().compare(a, b, [&] { ++traversals; });
    return traversals;
}

// The three scores at one offset, computed pixel by pixel.
PDFVisualSimilarityResult scoresAt(const RgbaImage& a, const RgbaImage& b, int dx, int dy) {
    // The planes come from the same library functions the comparison is tested with, so this
    // checks the summing and the choice of offset, not the planes. Those have their own tests
    // below.
    const auto none = PDFCompressionCancellationContext::disabled();
    const std::size_t w = a.width;
    const std::size_t h = a.height;
    const auto blurA = visual_planes::tentBlur(visual_planes::luminance(a, none), w, h, none);
    const auto blurB = visual_planes::tentBlur(visual_planes::luminance(b, none), w, h, none);
    const auto edgeA = visual_planes::sobelMagnitude(visual_planes::luminance(a, none), w, h, none);
    const auto edgeB = visual_planes::sobelMagnitude(visual_planes::luminance(b, none), w, h, none);
    const auto chromaA = visual_planes::chroma(a, none);
    const auto chromaB = visual_planes::chroma(b, none);
    return testing::scoresAtOffset({blurA, edgeA, chromaA}, {blurB, edgeB, chromaB}, w, h, dx, dy);
}

TEST(VisualSimilarity, IdenticalImagesScoreOneThroughTheExactTestOnlyWhenSRGB) {
    const RgbaImage srgb = imageOf(40, 30, noise);
    PDFVisualSimilarityResult result;
    EXPECT_EQ(countTraversals(srgb, srgb, result), 0) << "no plane is built for identical sRGB images";
    EXPECT_EQ(result, (PDFVisualSimilarityResult{1, 1, 1}));
    EXPECT_TRUE(PDFExactImageComparison::matches(srgb, srgb));

    // The exact test refuses a colour space other than sRGB even for an image against itself. The
    // full computation then runs and reaches three ones at offset (0, 0), where every difference
    // is 0.
    const RgbaImage other = imageOf(40, 30, noise, RgbaColorSpace::other);
    EXPECT_FALSE(PDFExactImageComparison::matches(other, other));
    EXPECT_FALSE(PDFExactImageComparison::matches(srgb, other));
    EXPECT_EQ(countTraversals(other, other, result), 1) << "the full computation";
    EXPECT_EQ(result, (PDFVisualSimilarityResult{1, 1, 1}));

    // A stride with padding and a transparent pixel drawn over white equal
    // the same picture without them.
    RgbaImage padded = srgb;
    padded.rowStride = 40 * 4 + 12;
    // Each row now takes 160 + 12 = 172 bytes, and the padding is filled with 7. A comparison of
    // the raw storage would see a difference; one that goes by pixels must not.
    padded.bytes.assign(padded.rowStride * 30, 7);
    for (std::size_t y = 0; y < 30; ++y) std::copy_n(srgb.pixel(0, y), 40 * 4, padded.pixel(0, y));
    EXPECT_TRUE(PDFExactImageComparison::matches(srgb, padded));
    const RgbaImage clear = imageOf(2, 1, [](auto, auto) { return Pixel{0, 0, 0, 0}; });
    const RgbaImage white = RgbaImage::white(2, 1);
    EXPECT_TRUE(PDFExactImageComparison::matches(clear, white));
}

TEST(VisualSimilarity, AShiftOfOnePixelToTheRightWinsAtThatOffset) {
    const RgbaImage original = imageOf(64, 48, noise);
    const RgbaImage shifted = imageOf(64, 48, [](std::size_t x, std::size_t y) {
        return x == 0 ? Pixel{255, 255, 255, 255} : noise(x - 1, y);
    });
    const auto result = PDFVisualSimilarity().compare(original, shifted);
    // Pixel x of the original is pixel x + 1 of the shifted image, hence dx = 1. Equality with the
    // scores at that one offset shows which offset was chosen, beyond the scores being high.
    EXPECT_EQ(result, scoresAt(original, shifted, 1, 0));
    const auto unshifted = scoresAt(original, shifted, 0, 0);
    EXPECT_GT(result.edgeScore, unshifted.edgeScore);
    // The edge score stays below 1 even at the right offset. The original's column 0 is a zero
    // border but meets an inner column, and its column 62 meets the zero border of column 63.
    // These two of the 63 compared columns account for the loss.
    EXPECT_GT(result.edgeScore, 0.9);
    EXPECT_LT(unshifted.edgeScore, 0.8);
}

TEST(VisualSimilarity, TinyImages) {
    // 2 x 2: no blur, all edges 0, so every edge score is 1.
    const RgbaImage black = imageOf(2, 2, [](auto, auto) { return Pixel{0, 0, 0, 255}; });
    const RgbaImage white = RgbaImage::white(2, 2);
    // With no edges on either side both edge sums are 0, and the score is defined as 1 in that
    // case, although the images are black and white.
    EXPECT_EQ(PDFVisualSimilarity().compare(black, white).edgeScore, 1.0);
    EXPECT_EQ(PDFVisualSimilarity().compare(imageOf(2, 2, noise), black).edgeScore, 1.0);

    // 1 x 1: every offset but (0, 0) scores (0, 1, 0), combined 2; (0, 0)
    // has edge 1 and a colour score above 0, so it wins.
    const RgbaImage red = imageOf(1, 1, [](auto, auto) { return Pixel{255, 0, 0, 255}; });
    const RgbaImage blackPixel = imageOf(1, 1, [](auto, auto) { return Pixel{0, 0, 0, 255}; });
    const RgbaImage whitePixel = RgbaImage::white(1, 1);
    // At (0, 0) luminance is 1 - 255 / 255 = 0, and colour is 1 because black and white are both
    // neutral. The combined value 0 + 2 + 1 = 3 beats the 2 of the offsets without any pixel pair.
    EXPECT_EQ(PDFVisualSimilarity().compare(blackPixel, whitePixel), (PDFVisualSimilarityResult{0, 1, 1}));
    // Gray of pure red 77; chroma (128, 255) against white's (128, 128).
    EXPECT_EQ(PDFVisualSimilarity().compare(red, whitePixel),
              (PDFVisualSimilarityResult{1.0 - 178.0 / 255.0, 1, 1.0 - 127.0 / 510.0}));
}

TEST(VisualSimilarity, SizesAreCheckedBeforeBudgetsAndBudgetsBeforeAnyDrawing) {
    const auto errorOf = [](std::size_t w1, std::size_t h1, std::size_t w2, std::size_t h2) {
        RgbaImage a;  // sizes only: nothing may be drawn before these checks
        a.width = w1;
        a.height = h1;
        RgbaImage b;
        b.width = w2;
        b.height = h2;
        try {
            PDFVisualSimilarity().compare(a, b);
        } catch (const PDFVisualSimilarityError& error) {
            return error.errorCase();
        }
        // The return below is needed only to give a value. Since invalidImage is also an expected
        // result further down, the recorded failure is what tells a missing error from a real one.
        ADD_FAILURE() << "no error";
        return PDFVisualSimilarityError::Case::invalidImage;
    };
    using Case = PDFVisualSimilarityError::Case;
    // 8193 x 10 is a small area but one side is over the limit of 8192. The next case has both
    // sides within it, but 22,500,000 pixels are too many.
    EXPECT_EQ(errorOf(8193, 10, 8193, 10), Case::resourceBudgetExceeded);
    EXPECT_EQ(errorOf(5000, 4500, 5000, 4500), Case::resourceBudgetExceeded);
    // These sizes also break a budget, so the mismatch is reported only if it is checked first.
    EXPECT_EQ(errorOf(8193, 10, 8192, 10), Case::dimensionMismatch);
    EXPECT_EQ(errorOf(5000, 4500, 5000, 4501), Case::dimensionMismatch);
    // Equal sizes pass the mismatch check, and an empty image is then refused as a budget error,
    // not as an invalid image.
    EXPECT_EQ(errorOf(0, 0, 0, 0), Case::resourceBudgetExceeded);
    EXPECT_EQ(errorOf(4, 4, 4, 4), Case::invalidImage) << "no pixel storage";
    // At 18 bytes per pixel, the rate the render budget test below shows, this is 402,653,178
    // bytes, and one more pixel makes 402,653,196. The limit of 384 MiB lies between them. This
    // call accepts a width far beyond 8192, so it does not check the sides.
    EXPECT_TRUE(PDFRenderBudget::allowsLiveComparison({22'369'621, 1}));
    EXPECT_FALSE(PDFRenderBudget::allowsLiveComparison({22'369'622, 1}));
}

TEST(RenderBudget, PixelSizes) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        PDFSize points;
        double dpi;
        PDFSize pixels;
    };
    // 144 dpi doubles the points: 595 x 842 gives 1190 x 1684. At 600 and 1000 dpi the area limit
    // decides, so both give the same size, 22,363,350 pixels. A strip of 200 x 40000 pixels
    // shrinks until its height is 8192, and its width of 40.96 is cut to 40. Tiny pages get at
    // least one pixel. Input that is zero, negative, infinite or NaN gives 0 x 0, as do finite
    // sides whose area overflows a double.
    const Case cases[] = {
        {{595, 842}, 144, {1190, 1684}},
        {{595, 842}, 600, {3975, 5626}},
        {{595, 842}, 1000, {3975, 5626}},
        {{100, 20000}, 144, {40, 8192}},
        {{0.1, 0.1}, 72, {1, 1}},
        {{0, 842}, 144, {0, 0}},
        {{595, -1}, 144, {0, 0}},
        {{inf, 842}, 144, {0, 0}},
        {{595, nan}, 144, {0, 0}},
        {{595, 842}, 0, {0, 0}},
        {{595, 842}, -144, {0, 0}},
        {{595, 842}, inf, {0, 0}},
        {{595, 842}, nan, {0, 0}},
        {{1e300, 1e300}, 144, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDFRenderBudget::pixelSize(c.points, c.dpi), c.pixels) << c.points.width << " x " << c.points.height
                                                                       << " at " << c.dpi;
    // Fractions are cut off before multiplying, and a pixel takes 4 bytes: 1190 x 1684 x 4 =
    // 8,015,840.
    EXPECT_EQ(PDFRenderBudget::estimatedBytes({1190.9, 1684.2}), 1190 * 1684 * 4);
    // Each side alone would fit a signed 64-bit integer, but the product of 9e36 does not. The
    // answer is then 0, so a caller must not read 0 as a small amount of memory.
    EXPECT_EQ(PDFRenderBudget::estimatedBytes({3e18, 3e18}), 0) << "overflow";
    EXPECT_EQ(PDFRenderBudget::estimatedLiveComparisonBytes({10, 10}), 1800);
}

TEST(VisualPlanes, TentBlurKeepsTheOriginalsBorderRows) {
    const auto none = PDFCompressionCancellationContext::disabled();
    // The horizontal pass makes 50 of the 101 on top (and of the 200 below);
    // the result's top and bottom rows keep the plane's own values.
    const std::vector<std::uint8_t> plane = {0, 101, 0, 0, 3, 0, 200, 0, 0};
    // The middle row is traced from the sideways values 0, 50, 0 above, 0, 1, 0 in it and 200, 50,
    // 0 below. Its first column becomes (0 + 0 + 200) / 4 = 50 and its centre (50 + 2 + 50) / 4 =
    // 25. Border columns are therefore still blurred downwards; only the top and bottom rows are
    // kept.
    EXPECT_EQ(visual_planes::tentBlur(plane, 3, 3, none), (std::vector<std::uint8_t>{0, 101, 0, 50, 25, 0, 200, 0, 0}));
    const std::vector<std::uint8_t> narrow = {9, 0, 9, 0, 9, 0};
    // One side of 2 turns off both passes, even where the other side is long enough for its own.
    EXPECT_EQ(visual_planes::tentBlur(narrow, 2, 3, none), narrow);
    EXPECT_EQ(visual_planes::tentBlur(narrow, 3, 2, none), narrow);
}

TEST(VisualPlanes, SobelMagnitudeInIntegersWithAZeroBorder) {
    const auto none = PDFCompressionCancellationContext::disabled();
    // A vertical step: gx = 4 x 255 in the column before the step, 0 in the
    // flat ones; the border stays 0.
    const std::vector<std::uint8_t> step = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    // Both inner columns have 0 on their left and 255 on their right, so each reaches 1020. All
    // rows are equal, so the vertical difference adds nothing.
    EXPECT_EQ(visual_planes::sobelMagnitude(step, 4, 3, none),
              (std::vector<std::uint16_t>{0, 0, 0, 0, 0, 1020, 1020, 0, 0, 0, 0, 0}));
    // A bright lower right corner: |gx| + |gy| = 765 + 765.
    const std::vector<std::uint8_t> corner = {0, 0, 0, 0, 0, 255, 0, 255, 255};
    // Index 4 is the centre, the only pixel with eight neighbours. Each direction sums 2 x 255 +
    // 255 = 765, and the total would not fit a byte.
    EXPECT_EQ(visual_planes::sobelMagnitude(corner, 3, 3, none)[4], 1530);
    EXPECT_EQ(visual_planes::sobelMagnitude({1, 2, 3, 4}, 2, 2, none), (std::vector<std::uint16_t>{0, 0, 0, 0}));
}

TEST(VisualPlanes, ChromaAndGrayOfDrawnPixels) {
    const auto none = PDFCompressionCancellationContext::disabled();
    const auto chromaOf = [&](Pixel pixel) { return visual_planes::chroma(imageOf(1, 1, [&](auto, auto) { return pixel; }), none); };
    EXPECT_EQ(chromaOf({255, 0, 0, 255}), (std::vector<std::uint8_t>{128, 255}));
    // Green is subtracted in both values, so pure green pushes both to the minimum: -255 / 2 + 128
    // = 1. Zero is never reached.
    EXPECT_EQ(chromaOf({0, 255, 0, 255}), (std::vector<std::uint8_t>{1, 1}));
    // Blue moves only the first value and red only the second, which fixes the order of the two
    // bytes.
    EXPECT_EQ(chromaOf({0, 0, 255, 255}), (std::vector<std::uint8_t>{255, 128}));
    // -1 / 2 truncates toward zero: 128, not 127.
    EXPECT_EQ(chromaOf({0, 1, 0, 255}), (std::vector<std::uint8_t>{128, 128}));
    // Half-transparent black over white is mid gray, with no colour.
    EXPECT_EQ(chromaOf({0, 0, 0, 128}), (std::vector<std::uint8_t>{128, 128}));
    const auto grayOf = [&](Pixel pixel) { return visual_planes::luminance(imageOf(1, 1, [&](auto, auto) { return pixel; }), none)[0]; };
    EXPECT_EQ(grayOf({255, 255, 255, 255}), 255);
    EXPECT_EQ(grayOf({0, 0, 0, 255}), 0);
    // Black at alpha 128 lets 255 - 128 = 127 of the white through. Fully transparent black,
    // tested last, lets all of it through and gives 255.
    EXPECT_EQ(grayOf({0, 0, 0, 128}), 127);
    EXPECT_EQ(grayOf({255, 0, 0, 255}), 77);
    EXPECT_EQ(grayOf({0, 0, 0, 0}), 255);
}

}  // namespace
}  // namespace media_compression
