// The page rasteriser on real pages: pixel sizes from the box and the DPI
// (never the renderer's), the limits before any bitmap, the box used, the
// unrotated picture with its rotation recorded, and the colour modes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "media_compression/jpeg_decoder.hpp"
#include "media_compression/rasterized_pdf_writer.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "publication_fixture.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using Mode = RasterizedPDFColorMode;
using testing::PDFFixtureBuilder;
using testing::processorFailure;

// A one-page document held open with its page.
struct OnePage {
    // Poppler reads from this buffer without copying it, so it must outlive the document. Members
    // are destroyed in reverse order: page, document, then bytes.
    std::string bytes;
    std::unique_ptr<poppler::document> document;
    std::unique_ptr<poppler::page> page;

    explicit OnePage(const std::string& entries, const std::string& content = "") {
        PDFFixtureBuilder builder;
        // Without content the page has no drawing at all, which the white page test needs.
        // Otherwise it gets the content with empty resources, enough for plain fills.
        if (content.empty()) builder.addPage(entries);
        else builder.addContentPage(content, "<< >>", entries);
        bytes = builder.bytes();
        document.reset(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
        page.reset(document->create_page(0));
    }
};

std::string mediaBox(double width, double height) {
    // to_string writes six decimals, so 595.276 becomes 595.276000 and the sizes used here survive
    // the trip through the PDF.
    return "/MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) + "]";
}

RasterImage decoded(const std::string& jpeg) {
    // decodeJPEG reads from a descriptor, so the bytes go into a memory file. The write leaves the
    // offset at the end, and without the rewind the decoder would find nothing.
    support::UniqueFd fd(::memfd_create("jpeg", MFD_CLOEXEC));
    EXPECT_EQ(::write(fd.get(), jpeg.data(), jpeg.size()), static_cast<ssize_t>(jpeg.size()));
    ::lseek(fd.get(), 0, SEEK_SET);
    auto image = decodeJPEG(fd.get());
    EXPECT_TRUE(image.has_value());
    // EXPECT does not stop the test, so a failed decode returns an empty image. Tests that read
    // single pixels first ASSERT the size or the channels.
    return image ? std::move(*image) : RasterImage{};
}

// The first channel of the pixel at column x, row y (row 0 at the top).
int sample(const RasterImage& image, std::size_t x, std::size_t y) { return image.row(y)[x * image.channels]; }

// Pixels are points x DPI / 72, rounded up: 595.276 at 150 DPI is 1,240.16 and gives 1,241, and
// 841.89 is 1,753.94 and gives 1,754.
TEST(PageRasteriser, SizesThePixelsFromTheBoxAndTheDPI) {
    struct Row {
        double width, height;
        std::int64_t dpi;
        std::int64_t pixelWidth, pixelHeight;
    };
    // 150 / 72 x 792 lands a hair above 1650 in double arithmetic.
    for (const Row& row : {Row{612, 792, 150, 1275, 1651}, Row{612, 792, 300, 2550, 3301}, Row{612, 792, 72, 612, 792},
                           Row{595.276, 841.89, 150, 1241, 1754}, Row{595.276, 841.89, 300, 2481, 3508}}) {
        SCOPED_TRACE(std::to_string(row.width) + " at " + std::to_string(row.dpi));
        const OnePage fixture(mediaBox(row.width, row.height));
        const RasterizedPDFPage page = RasterizedPDFWriter::render(*fixture.page, row.dpi, 0.5, Mode::grayscale);
        EXPECT_EQ(page.pixelWidth, row.pixelWidth);
        EXPECT_EQ(page.pixelHeight, row.pixelHeight);
        // The size in points stays unrounded, so the page keeps its true dimensions although the
        // bitmap is up to a pixel larger.
        EXPECT_DOUBLE_EQ(page.widthPoints, row.width);
        EXPECT_DOUBLE_EQ(page.heightPoints, row.height);
        // Decoding shows that the JPEG itself has the size the page records.
        const RasterImage image = decoded(page.jpegData);
        EXPECT_EQ(image.width, static_cast<std::size_t>(row.pixelWidth));
        EXPECT_EQ(image.height, static_cast<std::size_t>(row.pixelHeight));
    }
}

TEST(PageRasteriser, RefusesBitmapsPastTheLimitsBeforeDrawingOne) {
    struct Row {
        double width, height;
        std::int64_t dpi;
        Mode mode;
        // 4800 x 4800 is 23,040,000 bytes in grey and 69,120,000 in colour. 4800 x 7200 in grey is
        // only 34,560,000 bytes and still refused. At 150 DPI, 8,000 points by 100 give 16,667 x
        // 209, few pixels but too wide, while 7,864 points round up to 16,384 and fit.
        bool fits;
    };
    // 4800 x 4800 passes the byte budget in grey only; 4800 x 7200 passes
    // the pixel count; 8,000 pt at 150 DPI is 16,666.7 pixels wide.
    for (const Row& row : {Row{2304, 2304, 150, Mode::rgb, false}, Row{2304, 2304, 150, Mode::grayscale, true},
                           Row{1728, 2592, 200, Mode::rgb, false}, Row{1728, 2592, 200, Mode::grayscale, false},
                           Row{8000, 100, 150, Mode::rgb, false}, Row{8000, 100, 150, Mode::grayscale, false},
                           Row{7864, 100, 150, Mode::grayscale, true}}) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height) + (row.mode == Mode::rgb ? " rgb" : " gray"));
        const OnePage fixture(mediaBox(row.width, row.height));
        int drawings = 0;
        // Counts the calls and passes them on to the real drawing, so pages that fit are still
        // rendered in full.
        const auto counting = [&](const poppler::page& page, const RasterizedPDFPageFrame& frame) {
            ++drawings;
            return RasterizedPDFWriter::drawPage(page, frame);
        };
        const auto failure = processorFailure(
            [&] { RasterizedPDFWriter::render(*fixture.page, row.dpi, 0.5, row.mode, counting); });
        if (row.fits) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(drawings, 1);
        } else {
            EXPECT_EQ(failure, Case::failedToCreateOutput);
            // Zero drawings show that the size was judged before any bitmap was asked for.
            EXPECT_EQ(drawings, 0);
        }
    }
    // A cancelled task stops before the bitmap, as itself.
    {
        const OnePage fixture(mediaBox(100, 100));
        std::stop_source stop;
        stop.request_stop();
        // Makes the token current for the calls below. The stop was requested beforehand, so
        // render meets it at its first look, and it must come out as CancellationError, not as a
        // processor failure.
        const support::CancellationScope scope(stop.get_token());
        int drawings = 0;
        EXPECT_THROW(RasterizedPDFWriter::render(*fixture.page, 72, 0.5, Mode::rgb,
                                                 [&](const poppler::page& page, const RasterizedPDFPageFrame& frame) {
                                                     ++drawings;
                                                     return RasterizedPDFWriter::drawPage(page, frame);
                                                 }),
                     support::CancellationError);
        EXPECT_EQ(drawings, 0);
    }
    // A box that is no box at all.
    for (const double bad : {0.0, -10.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        // Calling frame directly allows infinity and NaN without a PDF that contains them. Width
        // and height take turns, so each is checked while the other is good.
        EXPECT_EQ(processorFailure([&] { RasterizedPDFWriter::frame(0, 0, bad, 100, 150, Mode::rgb); }),
                  Case::failedToCreateOutput);
        EXPECT_EQ(processorFailure([&] { RasterizedPDFWriter::frame(0, 0, 100, bad, 150, Mode::rgb); }),
                  Case::failedToCreateOutput);
    }
    EXPECT_EQ(processorFailure([&] { RasterizedPDFWriter::frame(std::nan(""), 0, 100, 100, 150, Mode::rgb); }),
              Case::failedToCreateOutput);
    // A drawing that fails, or draws the wrong size, makes no page.
    const OnePage fixture(mediaBox(100, 100));
    for (const auto& draw : std::vector<RasterizedPDFWriter::PageDrawing>{
             [](const poppler::page&, const RasterizedPDFPageFrame&) { return std::optional<RasterImage>(); },
             [](const poppler::page&, const RasterizedPDFPageFrame&) {
                 // 100 points at 72 DPI need 100 x 100 pixels, so this bitmap is one column short.
                 return std::optional<RasterImage>(RasterImage::blank(99, 100, 3));
             }})
        EXPECT_EQ(processorFailure([&] { RasterizedPDFWriter::render(*fixture.page, 72, 0.5, Mode::rgb, draw); }),
                  Case::failedToCreateOutput);
}

TEST(PageRasteriser, DrawsTheUnrotatedBoxAndRecordsTheRotation) {
    // A black mark in the box's lower left corner, the box away from the
    // origin: the mark lands in the bitmap's lower left corner whatever
    // the page's /Rotate.
    const std::string mark = "0 g 100 50 40 20 re f";
    struct Row {
        std::string rotate;
        std::int64_t rotation;
    };
    // The rotation is brought into 0 to 270: -90 becomes 270 and 450 becomes 90.
    for (const Row& row : {Row{"", 0}, Row{"/Rotate 90", 90}, Row{"/Rotate -90", 270}, Row{"/Rotate 180", 180},
                           Row{"/Rotate 450", 90}}) {
        SCOPED_TRACE(row.rotate);
        for (const Mode mode : {Mode::rgb, Mode::grayscale}) {
            const OnePage fixture("/MediaBox [100 50 300 150] " + row.rotate, mark);
            const RasterizedPDFPage page = RasterizedPDFWriter::render(*fixture.page, 72, 0.9, mode);
            EXPECT_EQ(page.rotation, row.rotation);
            EXPECT_EQ(page.colorMode, mode);
            // Stays 200 x 100 at 90 degrees too. Swapping the sides here would apply the turn
            // twice for a reader that follows the recorded rotation.
            EXPECT_DOUBLE_EQ(page.widthPoints, 200);
            EXPECT_DOUBLE_EQ(page.heightPoints, 100);
            ASSERT_EQ(page.pixelWidth, 200);
            ASSERT_EQ(page.pixelHeight, 100);
            const RasterImage image = decoded(page.jpegData);
            // These stop the test before sample reads beyond a smaller image.
            ASSERT_EQ(image.width, 200u);
            ASSERT_EQ(image.height, 100u);
            EXPECT_EQ(image.channels, mode == Mode::rgb ? 3u : 1u);
            // JPEG is lossy, so black and white are tested with some room. The three other corners
            // catch a picture that was flipped or turned.
            EXPECT_LT(sample(image, 10, 90), 40);    // the mark
            EXPECT_GT(sample(image, 10, 10), 215);   // top left
            EXPECT_GT(sample(image, 190, 90), 215);  // bottom right
            EXPECT_GT(sample(image, 190, 10), 215);  // top right
        }
    }
}

TEST(PageRasteriser, UsesTheMediaBoxForAnEmptyCropBoxAndPaintsEmptyPagesWhite) {
    // The crop box runs from x = 50 to x = 50 and has no width, so the media box decides the size.
    const OnePage flatCrop("/MediaBox [0 0 300 200] /CropBox [50 0 50 200]");
    const RasterizedPDFPage sized = RasterizedPDFWriter::render(*flatCrop.page, 72, 0.5, Mode::rgb);
    EXPECT_DOUBLE_EQ(sized.widthPoints, 300);
    EXPECT_DOUBLE_EQ(sized.heightPoints, 200);
    EXPECT_EQ(sized.pixelWidth, 300);
    EXPECT_EQ(sized.pixelHeight, 200);

    // A crop box with an area wins over the media box: 100 x 50 points at 144 DPI are 200 x 100
    // pixels.
    const OnePage cropped("/MediaBox [0 0 300 200] /CropBox [10 20 110 70]");
    const RasterizedPDFPage small = RasterizedPDFWriter::render(*cropped.page, 144, 0.5, Mode::rgb);
    EXPECT_EQ(small.pixelWidth, 200);
    EXPECT_EQ(small.pixelHeight, 100);

    // Colour keeps its channels in order.
    const OnePage blue(mediaBox(100, 100), "0 0 1 rg 0 0 50 50 re f");
    const RasterImage picture = decoded(RasterizedPDFWriter::render(*blue.page, 72, 1.0, Mode::rgb).jpegData);
    ASSERT_EQ(picture.channels, 3u);
    // Row 80, column 20 lies inside the square, which fills columns 0 to 49 and rows 50 to 99.
    // Three bytes a pixel put it at byte 60 of the row, and blue must be the last of the three.
    const std::uint8_t* inMark = picture.row(80) + 3 * 20;
    EXPECT_LT(inMark[0], 30);
    EXPECT_LT(inMark[1], 30);
    EXPECT_GT(inMark[2], 225);

    for (const Mode mode : {Mode::rgb, Mode::grayscale}) {
        const OnePage empty(mediaBox(100, 50));
        const RasterImage image = decoded(RasterizedPDFWriter::render(*empty.page, 150, 0.3, mode).jpegData);
        // 100 points at 150 DPI are 208.33 pixels, so the page covers only a third of the last
        // column. That edge must be white as well, which is why every value is looked at below.
        ASSERT_EQ(image.width, 209u);
        ASSERT_EQ(image.height, 105u);
        std::uint8_t darkest = 255;
        for (const std::uint8_t value : image.pixels) darkest = std::min(darkest, value);
        EXPECT_GE(darkest, 254);
    }
}

}  // namespace
}  // namespace media_compression
