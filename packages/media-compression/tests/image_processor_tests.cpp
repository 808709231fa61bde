// The image re-encoder over real files: output resolution, sizes, the
// EXIF orientation of thumbnails, pixelation and refused files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "image_fixtures.hpp"
#include "media_compression/image_file_header.hpp"
#include "media_compression/image_processor.hpp"
#include "media_compression/image_processor_error.hpp"
#include "media_compression/image_types.hpp"
#include "support/file_url.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using namespace media_compression::testing;
using Case = ImageProcessorError::Case;

// GoogleTest builds a new fixture object for each test, so every test has its own folder, and
// names such as "a.png" can recur between tests.
class ImageProcessorTest : public ::testing::Test {
protected:
    support::testing::TemporaryFolder folder;

    support::FileURL file(const std::string& name, const std::string& bytes) {
        support::testing::writeFile(folder / name, bytes);
        return support::FileURL::fromPath(folder / name);
    }
    // The scratch name is one no source file uses, so decoding an output does not overwrite an
    // input. An output that cannot be decoded throws and ends the test there, before its pixels
    // are compared.
    RasterImage decoded(const CompressedImage& result) {
        auto image = decodedBytes(result.data, folder / "decoded.scratch");
        if (!image) throw std::runtime_error("output not decodable");
        return *image;
    }
    // Errors of other types are not caught here; they go on to GoogleTest, which reports the test
    // as failed.
    static Case failureOf(const ImageProcessor& processor, const support::FileURL& url,
                          const CompressionSettings& settings) {
        try {
            processor.compressImage(url, settings);
        } catch (const ImageProcessorError& error) {
            return error.errorCase();
        }
        ADD_FAILURE() << "no error";
        // Something has to be returned once the failure is recorded. No test here expects this
        // case, so it cannot pass for the right answer.
        return Case::failedToFinalize;
    }
};

// Channel 3 is fixed at 255, so four-channel images are opaque. In a two-channel image the second
// channel has index 1 and follows the gradient like a colour. At x = 10, y = 5, channel 1 the
// value is 70 + 15 + 50 = 135.
RasterImage gradient(std::size_t width, std::size_t height, std::size_t channels = 3) {
    return patternImage(width, height, channels, [](std::size_t x, std::size_t y, std::size_t c) {
        return c == 3 ? 255 : (x * 7 + y * 3 + c * 50) % 256;
    });
}

// With a start position of 0, rfind can match at the very beginning and nowhere else, which makes
// this a prefix test. The third byte is the 0xFF that opens the next marker.
bool isJPEG(const std::string& bytes) { return bytes.rfind("\xFF\xD8\xFF", 0) == 0; }
bool isPNG(const std::string& bytes) { return bytes.rfind("\x89PNG", 0) == 0; }

TEST_F(ImageProcessorTest, TheWritableTypesDecideTheFormats) {
    const ImageProcessor processor;
    EXPECT_EQ(processor.destinationTypes(), (std::set<std::string>{"public.jpeg", "public.png"}));
    EXPECT_EQ(processor.supportedOutputFormats(),
              (std::vector<OutputFormat>{OutputFormat::original, OutputFormat::jpeg, OutputFormat::png}));
    // The set passed in is taken at its word: four types and "original" make five formats, whether
    // or not an encoder stands behind each.
    const ImageProcessor everything({"public.jpeg", "public.png", "org.webmproject.webp", "public.avif"});
    EXPECT_EQ(everything.supportedOutputFormats().size(), 5u);
    // Every type this build calls writable is written.
    const auto source = file("g.png", pngBytes(gradient(8, 8)));
    // The loop uses the default processor, because the larger set above names types for which
    // compressing fails for want of an encoder.
    for (auto format : processor.supportedOutputFormats()) {
        SCOPED_TRACE(std::string(rawValue(format)));
        EXPECT_FALSE(processor.compressImage(source, {format, 80, 100, ""}).data.empty());
    }
}

TEST_F(ImageProcessorTest, OriginalKeepsAWritableSourceFormatLosslessly) {
    const auto pixels = gradient(21, 13, 4);
    const auto source = file("a.png", pngBytes(pixels));
    // Quality 5 asks for pixelation, which a lossless format never gets.
    const auto result = ImageProcessor().compressImage(source, {OutputFormat::original, 5, 100, ""});
    EXPECT_TRUE(isPNG(result.data));
    EXPECT_EQ(result.outputFormat, OutputFormat::png);
    EXPECT_EQ(result.outputFileExtension, "png");
    EXPECT_EQ(result.width, 21);
    EXPECT_EQ(result.height, 13);
    // The comparison covers the alpha channel as well as the colours, so neither pixelation nor a
    // lossy step can have come between.
    EXPECT_EQ(decoded(result).pixels, pixels.pixels);
    // PNG asked for by name is spared pixelation just as PNG taken over from the source is.
    const auto png = ImageProcessor().compressImage(source, {OutputFormat::png, 5, 100, ""});
    EXPECT_EQ(decoded(png).pixels, pixels.pixels);
}

TEST_F(ImageProcessorTest, AJPEGSourceIsWrittenAtTheAskedQuality) {
    const auto source = file("a.jpg", jpegBytes(gradient(64, 48)));
    // JPEG loses detail, so the expected bytes are built from the decoded source and not from the
    // gradient it was made of.
    const auto sourcePixels = decodedFile(folder / "a.jpg");
    ASSERT_TRUE(sourcePixels);
    // 11 is the lowest quality that is not pixelated, so for these three values a plain encoding
    // is the right comparison.
    for (int quality : {11, 37, 90}) {
        SCOPED_TRACE(quality);
        const auto result = ImageProcessor().compressImage(source, {OutputFormat::original, quality, 100, ""});
        EXPECT_EQ(result.outputFormat, OutputFormat::jpeg);
        EXPECT_EQ(result.outputFileExtension, "jpeg");
        EXPECT_EQ(result.data, encodeJPEG(*sourcePixels, quality / 100.0));
    }
    // A fraction becomes libjpeg's scale of 1 to 100 and is held at both ends: 0.0 gives 1 and 1.7
    // gives 100.
    EXPECT_EQ(libjpegQuality(0.37), 37);
    EXPECT_EQ(libjpegQuality(0.0), 1);
    EXPECT_EQ(libjpegQuality(1.7), 100);
}

TEST_F(ImageProcessorTest, OutputResolutionFollowsTheWritableTypes) {
    const auto png = file("a.png", pngBytes(gradient(8, 8)));
    // "Original" keeps the source's format if that is writable and otherwise falls back to a
    // writable one. Here a PNG becomes a JPEG, and the next case goes the other way.
    const auto jpegOnly = ImageProcessor({"public.jpeg"}).compressImage(png, {OutputFormat::original, 80, 100, ""});
    EXPECT_TRUE(isJPEG(jpegOnly.data));
    EXPECT_EQ(jpegOnly.outputFormat, OutputFormat::jpeg);
    const auto pngOnly = ImageProcessor({"public.png"}).compressImage(file("a.jpg", jpegBytes(gradient(8, 8))),
                                                                      {OutputFormat::original, 80, 100, ""});
    EXPECT_TRUE(isPNG(pngOnly.data));

    struct Refusal {
        std::set<std::string> writable;
        OutputFormat format;
        const char* message;
    };
    // With "original" and no usable type, the message names the source's own format, PNG. A format
    // asked for by name is not replaced: JPEG with PNG alone writable is refused and not written
    // as PNG.
    const Refusal refusals[] = {
        {{}, OutputFormat::original, "Ausgabeformat nicht unterst\xC3\xBCtzt: PNG"},
        {{"public.gif"}, OutputFormat::original, "Ausgabeformat nicht unterst\xC3\xBCtzt: PNG"},
        {{"public.jpeg", "public.png"}, OutputFormat::webp, "Ausgabeformat nicht unterst\xC3\xBCtzt: WebP"},
        {{"public.jpeg", "public.png"}, OutputFormat::avif, "Ausgabeformat nicht unterst\xC3\xBCtzt: AVIF"},
        {{"public.png"}, OutputFormat::jpeg, "Ausgabeformat nicht unterst\xC3\xBCtzt: JPEG"},
        {{"public.jpeg"}, OutputFormat::png, "Ausgabeformat nicht unterst\xC3\xBCtzt: PNG"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        try {
            ImageProcessor(refusal.writable).compressImage(png, {refusal.format, 80, 100, ""});
            ADD_FAILURE() << "written";
        } catch (const ImageProcessorError& error) {
            EXPECT_EQ(error.errorCase(), Case::unsupportedOutputFormat);
            EXPECT_EQ(error.description(), refusal.message);
        }
    }
    // A type called writable that has no encoder here gets no destination.
    EXPECT_EQ(failureOf(ImageProcessor({"org.webmproject.webp"}), png, {OutputFormat::webp, 80, 100, ""}),
              Case::failedToCreateDestination);
    EXPECT_EQ(ImageProcessor().explicitOutput(OutputFormat::png),
              (ImageProcessor::Output{OutputFormat::png, "public.png", false}));
    EXPECT_EQ(ImageProcessor().resolveOutput({OutputFormat::original, 80, 100, ""}, "public.jpeg"),
              (ImageProcessor::Output{OutputFormat::jpeg, "public.jpeg", true}));
}

TEST_F(ImageProcessorTest, FilesThatAreNoReadableImage) {
    const ImageProcessor processor;
    // These bytes begin like a little-endian TIFF, an image type that is neither JPEG nor PNG. The
    // length is given explicitly because the text contains zero bytes, which would end it early.
    const std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string(64, '\0');
    // "missing.png" is listed but not created, and the FIFO is made separately below.
    const std::string names[] = {"a.tiff", "empty.png", "short.jpg", "missing.png", "fifo.png"};
    file("a.tiff", tiff);
    file("empty.png", "");
    // The two start bytes alone do not count as a readable image. The six bytes of "broken.jpg"
    // further down do, and so fail one step later, in decoding.
    file("short.jpg", "\xFF\xD8");
    // A plain open of a FIFO for reading waits until a writer appears, and none does here. A
    // reader that did not guard against this would hang the test and not fail it.
    ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0600), 0);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto url = support::FileURL::fromPath(folder / name);
        EXPECT_EQ(failureOf(processor, url, {}), Case::failedToReadImage);
        try {
            // info() has to refuse the same files as compressImage(), with an error of the same
            // type.
            processor.info(url);
            ADD_FAILURE() << "described";
        } catch (const ImageProcessorError& error) {
            EXPECT_EQ(error.description(), "Bild konnte nicht gelesen werden.");
        }
    }
    // A JPEG start with nothing decodable after it is read, then not decoded.
    EXPECT_EQ(failureOf(processor, file("broken.jpg", std::string("\xFF\xD8\xFF\xE0\0\x02", 6)), {}),
              Case::failedToDecodeImage);
}

TEST_F(ImageProcessorTest, InfoTellsStoredSizeFileSizeAndFormat) {
    const auto jpeg = jpegBytes(gradient(40, 30));
    // Orientation 6 would exchange the sides on display, yet 40 x 30 is expected, since info()
    // tells the size as stored. The added segment counts towards the file size.
    const auto withExif = withSegmentsAfterStart(jpeg, exifOrientationSegment(6, false));
    const auto png = pngBytes(gradient(7, 9, 2));
    const ImageProcessor processor;
    EXPECT_EQ(processor.info(file("a.jpg", withExif)),
              (ImageInfo{static_cast<std::int64_t>(withExif.size()), 40, 30, "JPEG"}));
    EXPECT_EQ(processor.info(file("a.png", png)), (ImageInfo{static_cast<std::int64_t>(png.size()), 7, 9, "PNG"}));
}

TEST_F(ImageProcessorTest, ThumbnailsScaleTheLongerSide) {
    const auto big = file("big.jpg", jpegBytes(gradient(4000, 3000), 0.5));
    const ImageProcessor processor;
    // The longer side becomes 50 % of 4000, which is 2000, and the shorter one follows the ratio:
    // 3000 * 2000 / 4000 = 1500.
    const auto half = processor.compressImage(big, {OutputFormat::jpeg, 80, 50, ""});
    EXPECT_EQ(half.width, 2000);
    EXPECT_EQ(half.height, 1500);
    const auto whole = processor.compressImage(big, {OutputFormat::png, 80, 100, ""});
    EXPECT_EQ(whole.width, 4000);
    EXPECT_EQ(whole.height, 3000);
    // The size is read back from the written file too, so the reported numbers and the JPEG's own
    // header must agree.
    EXPECT_EQ(processor.info(file("half.jpg", half.data)), (ImageInfo{static_cast<std::int64_t>(half.data.size()), 2000, 1500, "JPEG"}));

    struct Row {
        std::size_t width;
        std::size_t height;
        std::int64_t scale;
        std::int64_t expectedWidth;
        std::int64_t expectedHeight;
    };
    // PNG has no scaled decoding: the whole image is averaged down.
    const Row rows[] = {
        {301, 200, 33, 99, 66},  // 99.33 -> 99
        {200, 301, 33, 66, 99},
        {10, 3, 45, 5, 2},       // 4.5 rounds away from zero; 1.5 too
        {10, 3, 0, 1, 1},        // built directly: a 1-pixel thumbnail
        {10, 3, -20, 1, 1},
        {10, 3, 150, 10, 3},     // never enlarged
    };
    // The longer side is rounded first and the shorter one is derived from it. For 301 x 200 at 33
    // % that is 99, then 200 * 99 / 301 = 65.8, so 66. For 10 x 3 at 0 % the longer side is held
    // at 1, and the shorter, 0.3, is raised to 1 as well.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " at " + std::to_string(row.scale));
        const auto url = file("p.png", pngBytes(gradient(row.width, row.height)));
        const auto result = processor.compressImage(url, {OutputFormat::png, 80, row.scale, ""});
        EXPECT_EQ(result.width, row.expectedWidth);
        EXPECT_EQ(result.height, row.expectedHeight);
        // The result's width is a number it reports about itself; decoding shows that the pixels
        // really have it.
        const auto pixels = decoded(result);
        EXPECT_EQ(static_cast<std::int64_t>(pixels.width), row.expectedWidth);
    }
    EXPECT_EQ(ImageProcessor::thumbnailMaxPixelSize(3, 2, 50), 2u);  // 1.5 -> 2
}

TEST_F(ImageProcessorTest, AnImageWithoutAReadableSizeIsDecodedWhole) {
    // The frame header lies beyond the segments the header reader walks;
    // libjpeg still decodes the file.
    std::string comments;
    // There is one comment segment for every segment the header reader will walk, so its limit is
    // used up before it reaches the encoder's own segments and the frame behind them.
    for (std::size_t i = 0; i < kJPEGHeaderSegmentLimit; ++i) comments += jpegSegment(0xFE, "x");
    const auto url = file("late.jpg", withSegmentsAfterStart(jpegBytes(gradient(60, 40)), comments));
    const ImageProcessor processor;
    const auto info = processor.info(url);
    // An unknown size is reported as 0 x 0 and not as an error.
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.height, 0);
    // 50 % was asked for, but without a known side there is no target size to work out, so the
    // picture keeps its full 60 x 40.
    const auto result = processor.compressImage(url, {OutputFormat::png, 80, 50, ""});
    EXPECT_EQ(result.width, 60);
    EXPECT_EQ(result.height, 40);
}

TEST_F(ImageProcessorTest, EXIFOrientationTurnsThumbnailsOnly) {
    // Left half black, right half white, 40 x 20 as stored.
    const auto halves = patternImage(40, 20, 3, [](std::size_t x, std::size_t, std::size_t) { return x < 20 ? 0 : 255; });
    struct Row {
        int orientation;
        bool littleEndian;
        bool topIsDark;  // of the turned thumbnail, 10 x 20
    };
    // 6 turns clockwise: the left edge becomes the top; 8 the other way.
    const Row rows[] = {{6, false, true}, {8, true, false}, {6, true, true}};
    const ImageProcessor processor;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.orientation);
        // The byte order of the Exif data varies along with the orientation. Orientation 6 is
        // tried in both orders and has to turn the same way each time.
        const auto url = file("o.jpg", withSegmentsAfterStart(jpegBytes(halves),
                                                              exifOrientationSegment(row.orientation, row.littleEndian)));
        // The stored 40 x 20 shrinks to 20 x 10 and is then turned, which gives 10 x 20. PNG
        // output adds no second round of JPEG loss to the pixels checked below.
        const auto turned = processor.compressImage(url, {OutputFormat::png, 80, 50, ""});
        ASSERT_EQ(turned.width, 10);
        ASSERT_EQ(turned.height, 20);
        const auto pixels = decoded(turned);
        // The two bands meet at row 10, so rows 2 and 17 lie well inside them. The threshold of
        // 128 leaves room for the loss in the JPEG source.
        EXPECT_EQ(pixels.row(2)[5 * 3] < 128, row.topIsDark);
        EXPECT_EQ(pixels.row(17)[5 * 3] < 128, !row.topIsDark);

        // At 100 % the Exif orientation is not applied: the sides stay 40 x 20 and the dark half
        // stays on the left.
        const auto whole = processor.compressImage(url, {OutputFormat::png, 80, 100, ""});
        ASSERT_EQ(whole.width, 40);
        ASSERT_EQ(whole.height, 20);
        const auto stored = decoded(whole);
        EXPECT_LT(stored.row(10)[2 * 3], 128);
        EXPECT_GT(stored.row(10)[37 * 3], 128);
    }
}

// Vertical stripes: column x has its own gray value, so the pixelated
// image's distinct columns can be counted.
RasterImage stripes(std::size_t width, std::size_t height) {
    // The values would repeat from column 128 on. At the widths used here, 100 and 3, they rise
    // steadily, so neighbouring blocks cannot share a value and be counted as one.
    return patternImage(width, height, 1, [](std::size_t x, std::size_t, std::size_t) { return x * 2 % 256; });
}

std::size_t columnRuns(const RasterImage& image, std::size_t y) {
    // The first column opens a run, so counting starts at 1 and each change of value adds one. The
    // index x is a byte position, which suits one-channel images alone.
    std::size_t runs = 1;
    for (std::size_t x = 1; x < image.width; ++x)
        if (image.row(y)[x] != image.row(y)[x - 1]) ++runs;
    return runs;
}

TEST(ExtremeLowQualityDegradation, BlocksOf4To26Percent) {
    struct Row {
        std::int64_t quality;
        std::size_t blocks;  // of 100 columns
    };
    // Quality is held to the range 1 to 10: -3 gives the blocks of 1, and 40 those of 10. With 100
    // columns the percentage can be read directly as the number of blocks.
    const Row rows[] = {{1, 4}, {5, 13}, {10, 26}, {-3, 4}, {40, 26}};
    const auto image = stripes(100, 10);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.quality);
        const auto pixelated = ImageProcessor::applyExtremeLowQualityDegradation(image, row.quality);
        EXPECT_EQ(pixelated.width, 100u);
        EXPECT_EQ(pixelated.height, 10u);
        EXPECT_EQ(columnRuns(pixelated, 0), row.blocks);
    }
    // A side shorter than one block keeps a single pixel.
    const auto thin = ImageProcessor::applyExtremeLowQualityDegradation(stripes(3, 2), 1);
    // 4 % of three columns is 0.12, which would leave no block at all, so the count is held at
    // one.
    EXPECT_EQ(columnRuns(thin, 0), 1u);
}

// Columns of one pixel, black and white by turns: every eight columns
// average to mid-gray. Sampled every 400/104 columns, as the 26 % blocks of
// quality 10 are, the turns drift out of step and become bars some 25
// columns wide that an encoder at quality 10 keeps.
std::size_t saturatedWindows(const RasterImage& image) {
    std::size_t count = 0;
    // The windows do not overlap, and a remainder of fewer than eight columns is left out. 400
    // columns give 50 windows.
    for (std::size_t x = 0; x + 8 <= image.width; x += 8) {
        unsigned sum = 0;
        // Multiplying by the channel count picks the first channel of each pixel, so the same
        // count works for one-channel and for multi-channel images. The middle row stands for the
        // whole picture.
        for (std::size_t k = 0; k < 8; ++k) sum += image.row(image.height / 2)[(x + k) * image.channels];
        // Four white columns out of eight average to 1020 / 8 = 127, which is not counted. A
        // window has to be mostly black or mostly white to pass 64 or 192.
        if (sum / 8 < 64 || sum / 8 > 192) ++count;
    }
    return count;
}

TEST_F(ImageProcessorTest, QualityBelow11PixelatesLossyOutputOnly) {
    const auto image = patternImage(400, 32, 1, [](std::size_t x, std::size_t, std::size_t) { return x % 2 ? 255 : 0; });
    const auto url = file("s.png", pngBytes(image));
    const ImageProcessor processor;
    const auto q10 = processor.compressImage(url, {OutputFormat::jpeg, 10, 100, ""});
    // Equal bytes also fix the order of the steps: the picture is pixelated first and then encoded
    // at quality 0.10.
    EXPECT_EQ(q10.data, encodeJPEG(ImageProcessor::applyExtremeLowQualityDegradation(image, 10), 0.10));
    const auto q11 = processor.compressImage(url, {OutputFormat::jpeg, 11, 100, ""});
    // 11 is the first quality left alone, so the source pixels are encoded directly, with nothing
    // done to them before.
    EXPECT_EQ(q11.data, encodeJPEG(image, 0.11));
    // Measured: of the 50 windows of eight columns, most lie inside one bar
    // after pixelation; without it every window stays mid-gray.
    EXPECT_GT(saturatedWindows(decoded(q10)), 25u);
    EXPECT_EQ(saturatedWindows(decoded(q11)), 0u);
    // The source is counted as a control: the bars must come from the pixelation and not from the
    // pattern itself.
    EXPECT_EQ(saturatedWindows(image), 0u);
    // Lossless output at quality 5: the stripes as they were.
    const auto png = processor.compressImage(url, {OutputFormat::png, 5, 100, ""});
    EXPECT_EQ(decoded(png).pixels, image.pixels);
}

}  // namespace
}  // namespace media_compression
