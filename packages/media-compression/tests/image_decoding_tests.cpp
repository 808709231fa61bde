// The image decoders and pixel operations: the pixel budget against
// decompression bombs, CMYK, headers and EXIF orientation.
#include <gtest/gtest.h>

#include <cstdio>
#include <csetjmp>
#include <string>

#include <jpeglib.h>

#include "image_fixtures.hpp"
#include "memory_jpeg.hpp"
#include "media_compression/image_file_header.hpp"
#include "media_compression/image_processor.hpp"
#include "media_compression/image_processor_error.hpp"
#include "media_compression/image_transforms.hpp"
#include "support/file_url.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using namespace media_compression::testing;

// The sizes sit on both sides of the limit of 268,435,456 bytes. 8192 x 8192 x 4 is exactly that
// and fits, while one more column adds 32,768 bytes and is refused. With three channels, 8192 x
// 10922 gives 268,419,072 and fits; one more row passes the limit.
TEST(DecodedPixelBudget, BytesOfDecodedPixelsUpTo256MiB) {
    struct Row {
        std::size_t width, height, channels;
        bool fits;
    };
    // The rows with sides of 2^40 and 2^62 have products of 2^82 and 2^67 bytes. Both wrap to 0 in
    // 64-bit arithmetic, so a check that merely multiplied would let them through. A side of zero
    // is refused too, although its product is below the limit.
    const Row rows[] = {
        {8192, 8192, 4, true},           {8193, 8192, 4, false},          {8192, 10922, 3, true},
        {8192, 10923, 3, false},         {100000, 100000, 1, false},      {std::size_t{1} << 40, std::size_t{1} << 40, 4, false},
        {std::size_t{1} << 62, 8, 4, false}, {0, 10, 3, false},           {1, 1, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + "x" + std::to_string(row.channels));
        EXPECT_EQ(fitsDecodedPixelBudget(row.width, row.height, row.channels), row.fits);
    }
}

TEST(ImageDecodingBombs, RefusedFromTheHeaderWithoutALargeAllocation) {
    support::testing::TemporaryFolder folder;
    // A valid small JPEG is the base of the JPEG rows. withFrameSize() patches just the two size
    // fields, so the declared size is what gets refused, not the little scan data behind it.
    const auto small = jpegBytes(patternImage(16, 16, 3, [](auto x, auto, auto) { return x * 9; }));
    struct Bomb {
        const char* name;
        std::string bytes;
        std::int64_t scale;
    };
    const Bomb bombs[] = {
        // Inside libpng's limit of 1,000,000 per side: our budget refuses.
        {"png 100000 x 100000", pngHeader(100000, 100000, 6) + pngChunk("IDAT", std::string(64, '\0')), 100},
        {"png 100000 x 100000, thumbnail", pngHeader(100000, 100000, 6) + pngChunk("IDAT", std::string(64, '\0')), 10},
        // libpng's own limit.
        {"png 1000001 x 1", pngHeader(1000001, 1, 2) + pngChunk("IDAT", std::string(64, '\0')), 100},
        // Complete and decodable, one pixel row over the budget.
        {"png 8193 x 8192 RGBA of zeros", zeroPNG(8193, 8192, 6, 4), 100},
        // libjpeg's own limit of 65,500.
        {"jpeg 65501 x 16", withFrameSize(small, 65501, 16), 100},
        {"jpeg 16 x 65501, thumbnail", withFrameSize(small, 16, 65501), 50},
        // Within libjpeg's limits, 1.2 GB of pixels whole and 300 MB at half size.
        {"jpeg 20000 x 20000", withFrameSize(small, 20000, 20000), 100},
        {"jpeg 20000 x 20000 at 50 %", withFrameSize(small, 20000, 20000), 50},
    };
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        support::testing::writeFile(folder / "bomb", bomb.bytes);
        // Reset after the file is written and once per row, so that a peak left by an earlier row
        // cannot count against this one.
        resetPeakResident();
        try {
            ImageProcessor().compressImage(support::FileURL::fromPath(folder / "bomb"),
                                           {OutputFormat::png, 80, bomb.scale, ""});
            ADD_FAILURE() << "decoded";
        } catch (const ImageProcessorError& error) {
            // The message is the same whether a library's own side limit or the pixel budget
            // stopped the file.
            EXPECT_EQ(error.description(), "Bild konnte nicht dekodiert werden.");
        }
        // The bound covers the whole process, fixture strings included. It is a quarter of the 256
        // MiB budget, so filling a pixel buffer of the declared size, even for the smallest PNG
        // over the budget, would break it.
        EXPECT_LT(peakResidentKiB(), 64 * 1024);
    }
}

// A JPEG written by libjpeg in CMYK or YCCK with the Adobe marker, inks
// stored inverted as Adobe's files do: the left half full cyan, the right
// half half black.
std::string adobeCMYKJPEG(J_COLOR_SPACE stored) {
    MemoryJPEG jpeg;
    jpeg_compress_struct& info = jpeg.info;
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The input colour space has to be set before this call, which derives the file's colour space
    // from it. jpeg_set_colorspace() then replaces that choice, and for CMYK and YCCK alike it
    // makes libjpeg write the Adobe marker.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, stored);
    // This follows jpeg_set_defaults(), which would otherwise put the default quality back.
    // Quality 100 keeps the loss inside the tolerance of 4 that the test allows.
    jpeg_set_quality(&info, 100, TRUE);
    unsigned char row[16 * 4];
    for (int x = 0; x < 16; ++x) {
        // After the inversion below, columns 0 to 7 are stored as 0, 255, 255, 255 and columns 8
        // to 15 as 255, 255, 255, 127.
        const unsigned char ink[4] = {static_cast<unsigned char>(x < 8 ? 255 : 0), 0, 0,
                                      static_cast<unsigned char>(x < 8 ? 0 : 128)};
        for (int c = 0; c < 4; ++c) row[x * 4 + c] = static_cast<unsigned char>(255 - ink[c]);
    }
    return jpeg.compressed(row);
}

TEST(JPEGDecoding, AdobeCMYKAndYCCKBecomeRGB) {
    support::testing::TemporaryFolder folder;
    for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(stored == JCS_CMYK ? "CMYK" : "YCCK");
        support::testing::writeFile(folder / "cmyk.jpg", adobeCMYKJPEG(stored));
        const auto image = decodedFile(folder / "cmyk.jpg");
        ASSERT_TRUE(image);
        ASSERT_EQ(image->channels, 3u);
        const auto near = [](int value, int expected) { return std::abs(value - expected) <= 4; };
        // Columns 2 and 13 lie well inside the two halves, away from the edge at column 8 where
        // subsampled chroma could mix them. Each stored ink is scaled by the stored black: 0 * 255
        // / 255 gives red 0 on the left, 255 * 127 / 255 gives 127 on the right.
        const std::uint8_t* cyan = image->row(8) + 2 * 3;
        const std::uint8_t* gray = image->row(8) + 13 * 3;
        EXPECT_TRUE(near(cyan[0], 0) && near(cyan[1], 255) && near(cyan[2], 255))
            << int(cyan[0]) << " " << int(cyan[1]) << " " << int(cyan[2]);
        EXPECT_TRUE(near(gray[0], 127) && near(gray[1], 127) && near(gray[2], 127))
            << int(gray[0]) << " " << int(gray[1]) << " " << int(gray[2]);
        // Through the re-encoder as a whole.
        const auto result = ImageProcessor().compressImage(support::FileURL::fromPath(folder / "cmyk.jpg"),
                                                           {OutputFormat::jpeg, 90, 50, ""});
        const auto reencoded = decodedBytes(result.data, folder / "out.jpg");
        ASSERT_TRUE(reencoded);
        // At 50 % the picture is 8 x 8, so column 1 comes from stored columns 2 and 3, which are
        // still cyan: red near 0, green near 255.
        EXPECT_TRUE(near(reencoded->row(4)[1 * 3 + 1], 255) && near(reencoded->row(4)[1 * 3], 0));
    }
}

// A progressive gray JPEG of 64 x (1 + refinements) scans: every
// coefficient band alone, first at reduced precision, then refined bit by
// bit.
std::string progressiveGrayJPEG(int refinements) {
    std::vector<jpeg_scan_info> scans;
    for (int band = 0; band < 64; ++band) {
        // The last four values are the first and last coefficient, then the previous and the new
        // bit position. With two refinements a band gets 0/2, 2/1 and 1/0, so three scans.
        scans.push_back({1, {0, 0, 0, 0}, band, band, 0, refinements});
        for (int bit = refinements; bit > 0; --bit) scans.push_back({1, {0, 0, 0, 0}, band, band, bit, bit - 1});
    }
    MemoryJPEG jpeg;
    jpeg_compress_struct& info = jpeg.info;
    info.image_width = 32;
    info.image_height = 32;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // jpeg_set_defaults() clears the scan script, so it is set afterwards. libjpeg keeps the
    // pointer and not a copy, so the vector must live until the compression has finished.
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    unsigned char row[32];
    for (int x = 0; x < 32; ++x) row[x] = static_cast<unsigned char>(x * 8);
    return jpeg.compressed(row);
}

TEST(JPEGDecoding, AProgressiveFileOfMoreThan500ScansIsRefused) {
    support::testing::TemporaryFolder folder;
    struct Row {
        int refinements;  // 64 scans each
        bool decodes;
    };
    // 64, 448, 512 and 704 scans.
    const Row rows[] = {{0, true}, {6, true}, {7, false}, {10, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refinements);
        support::testing::writeFile(folder / "p.jpg", progressiveGrayJPEG(row.refinements));
        const auto image = decodedFile(folder / "p.jpg");
        EXPECT_EQ(image.has_value(), row.decodes);
        if (image) {
            // Column 20 was written as 20 * 8 = 160, and the tolerance of 8 is the step to the
            // next column.
            EXPECT_NEAR(image->row(5)[20], 160, 8);
        }
    }
}

TEST(ImageFileHeaderReading, SizeAndOrientation) {
    support::testing::TemporaryFolder folder;
    const auto jpeg = jpegBytes(patternImage(24, 10, 1, [](auto, auto, auto) { return 99; }));
    struct Row {
        const char* name;
        std::string bytes;
        std::optional<std::size_t> width;
        int orientation;
    };
    // Values outside 1 to 8 read as orientation 1. Extra 0xFF bytes may stand before a marker
    // code, and a segment's length counts its own two bytes, so length 2 is an empty comment. A
    // frame height of 0 makes the width unknown as well, although the frame states it.
    const Row rows[] = {
        {"plain", jpeg, 24, 1},
        {"Motorola 3", withSegmentsAfterStart(jpeg, exifOrientationSegment(3, false)), 24, 3},
        {"Intel 7", withSegmentsAfterStart(jpeg, exifOrientationSegment(7, true)), 24, 7},
        {"out of range", withSegmentsAfterStart(jpeg, exifOrientationSegment(9, false)), 24, 1},
        {"zero", withSegmentsAfterStart(jpeg, exifOrientationSegment(0, true)), 24, 1},
        {"fill bytes and an empty comment",
         withSegmentsAfterStart(jpeg, std::string("\xFF\xFF\xFF\xFE\0\x02", 6) + exifOrientationSegment(5, false)), 24, 5},
        {"height given later (DNL)", withFrameSize(jpeg, 24, 0), std::nullopt, 1},
        {"truncated before the frame", jpeg.substr(0, 22), std::nullopt, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        support::testing::writeFile(folder / "h", row.bytes);
        support::UniqueFd fd(support::openCloexec((folder / "h").c_str(), O_RDONLY));
        const auto header = readImageFileHeader(fd.get());
        // A size that cannot be told is no failure: the type and the orientation still come back.
        ASSERT_TRUE(header);
        EXPECT_EQ(header->type, "public.jpeg");
        EXPECT_EQ(header->width, row.width);
        EXPECT_EQ(header->orientation, row.orientation);
    }
}

TEST(OrientedImage, AllEightEXIFOrientations) {
    // a b c
    // d e f
    const auto source = patternImage(3, 2, 1, [](std::size_t x, std::size_t y, std::size_t) { return 'a' + y * 3 + x; });
    struct Row {
        int orientation;
        std::size_t width;
        const char* pixels;  // row by row
    };
    // Cut into rows of the given width, orientation 6 reads "da", "eb", "fc", a quarter turn
    // clockwise. Orientations 5 to 8 exchange the sides, hence width 2. The values 0 and 9 leave
    // the picture as it is.
    const Row rows[] = {
        {1, 3, "abcdef"}, {2, 3, "cbafed"}, {3, 3, "fedcba"}, {4, 3, "defabc"},
        {5, 2, "adbecf"}, {6, 2, "daebfc"}, {7, 2, "fcebda"}, {8, 2, "cfbead"},
        {0, 3, "abcdef"}, {9, 3, "abcdef"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.orientation);
        const auto turned = orientedImage(source, row.orientation);
        EXPECT_EQ(turned.width, row.width);
        EXPECT_EQ(std::string(turned.pixels.begin(), turned.pixels.end()), row.pixels);
    }
}

TEST(PixelOperations, AveragingKeepsTransparentColourOutAndCompositingUsesWhite) {
    // One opaque red pixel beside a transparent green one.
    RasterImage pair = RasterImage::blank(2, 1, 4);
    const std::uint8_t values[] = {255, 0, 0, 255, 0, 255, 0, 0};
    std::copy(std::begin(values), std::end(values), pair.pixels.begin());
    // Alpha averages to 127.5 and rounds to 128. Colours are weighted by their alpha, so the green
    // pixel with alpha 0 adds nothing; a plain mean would give 128, 128, 0.
    const auto averaged = areaScaledImage(pair, 1, 1);
    EXPECT_EQ(std::vector<int>(averaged.pixels.begin(), averaged.pixels.end()), (std::vector<int>{255, 0, 0, 128}));
    // At alpha 0 the white ground alone shows, so the second pixel turns white and not green.
    const auto opaque = opaqueImage(pair);
    EXPECT_EQ(opaque.channels, 3u);
    EXPECT_EQ(std::vector<int>(opaque.pixels.begin(), opaque.pixels.end()), (std::vector<int>{255, 0, 0, 255, 255, 255}));
}

}  // namespace
}  // namespace media_compression
