// The image-only PDF writer: the byte layout against its fixed offsets, the
// page objects, the byte limit at every append, the output descriptor's
// preparation, numbers under a decimal-comma locale, and qpdf and poppler
// reading every document it writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/jpeg_encoder.hpp"
#include "media_compression/pdf_byte_writer.hpp"
#include "media_compression/pdf_image_document_writer.hpp"
#include "media_compression/rasterized_pdf_writer.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "publication_fixture.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using support::testing::commandOutput;
using support::testing::readFile;
using support::testing::shellQuoted;
using testing::processorFailure;

// A JPEG stand-in of exactly `size` bytes (SOI ... EOI); the writer copies
// it unread.
std::string jpegOfSize(std::size_t size) {
    // The size must be at least 4, because the four marker bytes are taken off an unsigned number.
    // For 1000 bytes the filler is 996 long.
    std::string bytes = "\xFF\xD8";
    bytes += std::string(size - 4, 'j');
    return bytes + "\xFF\xD9";
}

// A real JPEG of a small gray or colour picture.
std::string realJPEG(std::size_t width, std::size_t height, std::size_t channels) {
    RasterImage image = RasterImage::blank(width, height, channels);
    // The samples run 0, 7, 14 up to 252 and then wrap to 3, so the picture is not flat.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
    return *encodeJPEG(image, 0.8);
}

RasterizedPDFPage page(double width, double height, std::int64_t pixelWidth, std::int64_t pixelHeight,
                       std::string jpeg, std::int64_t rotation = 0,
                       RasterizedPDFColorMode mode = RasterizedPDFColorMode::rgb) {
    // The fields are filled by position, and their order differs from the parameters': mode and
    // rotation come before the JPEG. A change to the field order has to be followed here.
    return {width, height, pixelWidth, pixelHeight, mode, rotation, std::move(jpeg)};
}

// Writes the document of `pages` into a fresh file and returns its bytes.
struct WrittenDocument {
    // The folder has to be declared before the path, since members are initialised in declaration
    // order and the path is built from it.
    support::testing::TemporaryFolder folder;
    std::string path = folder / "raster.pdf";

    // If writeDocument() throws, the checks after it are skipped and the exception reaches the
    // caller. The path still names the partly written file, which the byte limit test reads.
    std::string write(const std::vector<RasterizedPDFPage>& pages, std::int64_t limit = INT64_MAX) {
        support::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        PDFByteWriter writer(fd.get(), limit);
        std::vector<std::int64_t> asked;
        PDFImageDocumentWriter::writeDocument(static_cast<std::int64_t>(pages.size()), writer, [&](std::int64_t i) {
            asked.push_back(i);
            return pages[static_cast<std::size_t>(i)];
        });
        // The writer is still alive here, so the bytes must already be in the file and not wait in
        // a buffer.
        EXPECT_EQ(writer.offset(), static_cast<std::int64_t>(readFile(path).size()));
        std::vector<std::int64_t> inOrder;
        for (std::size_t i = 0; i < pages.size(); ++i) inOrder.push_back(static_cast<std::int64_t>(i));
        // Pages are asked for once each and in ascending order.
        EXPECT_EQ(asked, inOrder);
        return readFile(path);
    }
};

std::int64_t number(const std::string& text) {
    // from_chars ignores the locale and stops at the first character that is no digit, so
    // "0000000351" gives 351. Text without leading digits leaves -1.
    std::int64_t value = -1;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The offsets the cross-reference table lists, read back from the bytes.
std::vector<std::int64_t> xrefOffsets(const std::string& pdf) {
    // "startxref" is also followed by a newline, but then comes an offset such as 1519 and not "0
    // ", so the last match is the table itself.
    const std::size_t table = pdf.rfind("xref\n0 ");
    std::vector<std::int64_t> offsets;
    std::size_t at = pdf.find('\n', table + 5) + 1 + 20;  // past the free entry
    while (pdf.compare(at, 7, "trailer") != 0) {
        // An entry takes 20 bytes: ten digits of offset, a blank, five digits of generation, a
        // blank, a letter, a blank and a newline. That fixed width is what lets the loop step from
        // entry to entry.
        offsets.push_back(number(pdf.substr(at, 10)));
        at += 20;
    }
    return offsets;
}

std::vector<std::string> lastTwoLines(const std::string& pdf) {
    // The document ends in "%%EOF" without a newline, so the text after the last newline is the
    // final line, and the line before it holds the table's offset.
    const std::size_t last = pdf.rfind('\n');
    const std::size_t before = pdf.rfind('\n', last - 1);
    return {pdf.substr(before + 1, last - before - 1), pdf.substr(last + 1)};
}

// Runs of blanks as one, so that the column layout of poppler's tools does
// not matter.
std::string squeezed(const std::string& text) {
    std::string result;
    for (const char c : text)
        if (c != ' ' || result.empty() || result.back() != ' ') result += c;
    return result;
}

void expectReadableByQpdfAndPoppler(const std::string& path, int pages) {
    EXPECT_NE(commandOutput("qpdf --check " + shellQuoted(path) + " 2>&1").find("No syntax or stream encoding errors"),
              std::string::npos);
    EXPECT_NE(squeezed(commandOutput("pdfinfo " + shellQuoted(path) + " 2>&1")).find("Pages: " + std::to_string(pages)),
              std::string::npos);
}

TEST(PDFImageDocumentWriter, OnePageLaysOutEveryByteAtItsFixedOffset) {
    struct Row {
        std::size_t jpegBytes;
        std::int64_t xref, fileSize;
    };
    // The layout governs: a 1000-byte JPEG puts the table at 1519; the
    // 1521/1704 that are sometimes quoted belong to a 1002-byte one.
    for (const Row& row : {Row{1000, 1519, 1702}, Row{1002, 1521, 1704}}) {
        SCOPED_TRACE(row.jpegBytes);
        WrittenDocument document;
        const std::string jpeg = jpegOfSize(row.jpegBytes);
        const std::string pdf = document.write({page(612, 792, 612, 792, jpeg)});
        const std::string content = "q\n612.0000 0 0 792.0000 0 0 cm\n/Im1 Do\nQ\n";
        ASSERT_EQ(content.size(), 41u);
        // The JPEG sits in the last object, so its length moves the table and none of the five
        // object offsets. Both lengths have four digits and take the same room after /Length, so
        // two more JPEG bytes shift the table by exactly 2, from 1519 to 1521.
        const std::string expected =
            std::string("%PDF-1.4\n%\xFF\xFF\xFF\xFF\n") +
            "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
            "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
            "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.0000 792.0000] /Resources << /XObject << /Im1 5 "
            "0 R >> >> /Contents 4 0 R >>\nendobj\n"
            "4 0 obj\n<< /Length 41 >>\nstream\n" + content + "endstream\nendobj\n"
            "5 0 obj\n<< /Type /XObject /Subtype /Image /Width 612 /Height 792 /ColorSpace /DeviceRGB "
            "/BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(row.jpegBytes) + " >>\nstream\n" +
            jpeg + "\nendstream\nendobj\n";
        // An assertion and not an expectation, because the slices below are counted from the end
        // of this part.
        ASSERT_EQ(pdf.substr(0, expected.size()), expected);
        EXPECT_EQ(xrefOffsets(pdf), (std::vector<std::int64_t>{15, 64, 121, 261, 351}));
        EXPECT_EQ(static_cast<std::int64_t>(expected.size()), row.xref);
        const std::string table = "xref\n0 6\n0000000000 65535 f \n0000000015 00000 n \n0000000064 00000 n \n"
                                  "0000000121 00000 n \n0000000261 00000 n \n0000000351 00000 n \n";
        EXPECT_EQ(pdf.substr(expected.size(), table.size()), table);
        // This compares up to the end of the file, so even a newline after "%%EOF" would fail. The
        // table takes 9 + 6 * 20 = 129 bytes and this trailer 54, which makes 1519 + 183 = 1702.
        EXPECT_EQ(pdf.substr(expected.size() + table.size()),
                  "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(row.xref) + "\n%%EOF");
        EXPECT_EQ(static_cast<std::int64_t>(pdf.size()), row.fileSize);
        EXPECT_EQ(lastTwoLines(pdf), (std::vector<std::string>{std::to_string(row.xref), "%%EOF"}));
        // The second line is "%" and four 0xFF bytes; there is no carriage
        // return anywhere outside the JPEG.
        EXPECT_EQ(pdf.substr(9, 6), std::string("%\xFF\xFF\xFF\xFF\n"));
        // The JPEG's filler holds no carriage return, so the whole file can be searched without
        // cutting the JPEG out.
        EXPECT_EQ(pdf.find('\r'), std::string::npos);
    }
}

// Objects 1 and 2 are the catalogue and the page tree; then come three per page, in the order
// page, contents, image. Counted from 0, page i starts at object 3 + 3i, so the second page has 6,
// 7 and 8.
TEST(PDFImageDocumentWriter, PagesCarryTheirObjectsRotationAndColourSpace) {
    WrittenDocument document;
    const std::string gray = realJPEG(40, 30, 1);
    const std::string colour = realJPEG(30, 40, 3);
    const std::string pdf =
        document.write({page(595.276, 841.89, 40, 30, gray, 0, RasterizedPDFColorMode::grayscale),
                        page(300, 400, 30, 40, colour, 90, RasterizedPDFColorMode::rgb)});
    EXPECT_NE(pdf.find("2 0 obj\n<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>\n"), std::string::npos);
    EXPECT_NE(pdf.find("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2760 841.8900] /Resources "
                       "<< /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("6 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300.0000 400.0000] /Rotate 90 "
                       "/Resources << /XObject << /Im2 8 0 R >> >> /Contents 7 0 R >>\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("q\n300.0000 0 0 400.0000 0 0 cm\n/Im2 Do\nQ\n"), std::string::npos);
    EXPECT_NE(pdf.find("5 0 obj\n<< /Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceGray "),
              std::string::npos);
    EXPECT_NE(pdf.find("8 0 obj\n<< /Type /XObject /Subtype /Image /Width 30 /Height 40 /ColorSpace /DeviceRGB "),
              std::string::npos);
    // A rotation of 0 is expressed by leaving the key out.
    EXPECT_EQ(pdf.find("/Rotate 0"), std::string::npos);
    // /Size counts the free entry too: 8 objects and one more make 9.
    EXPECT_NE(pdf.find("trailer\n<< /Size 9 /Root 1 0 R >>"), std::string::npos);
    // Every table entry points at its object's first byte.
    const auto offsets = xrefOffsets(pdf);
    ASSERT_EQ(offsets.size(), 8u);
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        const std::string opening = std::to_string(k + 1) + " 0 obj\n";
        EXPECT_EQ(pdf.substr(static_cast<std::size_t>(offsets[k]), opening.size()), opening);
    }
    expectReadableByQpdfAndPoppler(document.path, 2);
    const std::string boxes = squeezed(commandOutput("pdfinfo -f 1 -l 2 -box " + shellQuoted(document.path)));
    EXPECT_NE(boxes.find("Page 1 rot: 0"), std::string::npos) << boxes;
    EXPECT_NE(boxes.find("Page 2 rot: 90"), std::string::npos) << boxes;
    // After squeezing, the columns read width, height, colour, components, bits per component and
    // encoding.
    const std::string images = squeezed(commandOutput("pdfimages -list " + shellQuoted(document.path)));
    EXPECT_NE(images.find(" 40 30 gray 1 8 jpeg"), std::string::npos) << images;
    EXPECT_NE(images.find(" 30 40 rgb 3 8 jpeg"), std::string::npos) << images;
}

TEST(PDFImageDocumentWriter, GermanLocaleWritesTheSameBytes) {
    // 1234.5678 would show both a decimal comma and a thousands separator, and 0.5 needs its
    // leading zero and the padding to four decimals.
    const std::vector<RasterizedPDFPage> pages{page(595.276, 841.89, 30, 40, realJPEG(30, 40, 3)),
                                               page(1234.5678, 0.5, 2, 1, realJPEG(2, 1, 1), 270,
                                                    RasterizedPDFColorMode::grayscale)};
    WrittenDocument plain;
    const std::string expected = plain.write(pages);
    WrittenDocument german;
    std::string written;
    {
        // The locale object lives for this block alone, so the comparison and the outside tools
        // run after it is gone.
        const media_compression::testing::GermanNumericLocale locale;
        written = german.write(pages);
    }
    EXPECT_EQ(written, expected);
    // Two equal files could still share the same wrong number format, so the expected text is
    // checked as well.
    EXPECT_NE(written.find("[0 0 1234.5678 0.5000]"), std::string::npos);
    expectReadableByQpdfAndPoppler(german.path, 2);
}

TEST(PDFImageDocumentWriter, TheLimitAdmitsTheExactSizeAndStopsAtTheTrailer) {
    const std::vector<RasterizedPDFPage> pages{page(612, 792, 612, 792, jpegOfSize(1000))};
    WrittenDocument unlimited;
    const std::string whole = unlimited.write(pages);
    WrittenDocument exact;
    EXPECT_EQ(exact.write(pages, static_cast<std::int64_t>(whole.size())), whole);
    WrittenDocument short1;
    // The table ends at byte 1648 and the limit is 1701, so 53 bytes are left for a trailer of 54.
    // The append is refused as a whole and not cut to what would fit.
    EXPECT_EQ(processorFailure([&] { short1.write(pages, static_cast<std::int64_t>(whole.size()) - 1); }),
              Case::failedToCreateOutput);
    // Everything before the trailer stays; the trailer never started.
    EXPECT_EQ(readFile(short1.path), whole.substr(0, whole.rfind("trailer\n")));
}

}  // namespace
}  // namespace media_compression

namespace media_compression {
namespace {

TEST(PDFImageDocumentWriter, CancellationStopsBetweenPagesAsItself) {
    support::testing::TemporaryFolder folder;
    const std::string path = folder / "raster.pdf";
    support::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    std::stop_source stop;
    // writeDocument() takes no token as an argument, so the scope has to be in place before the
    // call.
    const support::CancellationScope scope(stop.get_token());
    PDFByteWriter writer(fd.get(), INT64_MAX);
    int asked = 0;
    bool cancelled = false;
    try {
        PDFImageDocumentWriter::writeDocument(3, writer, [&](std::int64_t) {
            ++asked;
            // The stop comes while the page is being made, and a valid page is returned all the
            // same. The writer therefore has to look for a stop after the callback and before it
            // writes that page.
            stop.request_stop();
            return page(100, 100, 10, 10, jpegOfSize(100));
        });
    } catch (const support::CancellationError&) {
        // Just the cancellation type is caught, so a stop turned into the processor's own error
        // would escape and fail the test.
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(asked, 1);
    // The page the stop came in with is not written.
    EXPECT_EQ(readFile(path).find("3 0 obj"), std::string::npos);
    // The catalogue and the page tree are on disk before the first page is asked for. Their object
    // numbers follow from the page count alone.
    EXPECT_NE(readFile(path).find("2 0 obj"), std::string::npos);
}

}  // namespace
}  // namespace media_compression
