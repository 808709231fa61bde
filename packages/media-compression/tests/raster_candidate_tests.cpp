// The native raster candidate as a whole: RasterizedPDFWriter::write into a
// held descriptor (its clamps, the descriptor's preparation, unreadable
// sources), and a raster candidate of a scanned document through the
// candidate executor, read back by qpdf and poppler-utils.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_candidate_executor.hpp"
#include "media_compression/rasterized_pdf_writer.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "publication_fixture.hpp"
#include "support/unique_fd.hpp"
#include "support/error.hpp"
#include "support/system_calls.hpp"
#include "support_testing/files.hpp"
#include "support_testing/system_calls.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using support::testing::commandOutput;
using support::testing::readFile;
using support::testing::shellQuoted;
using testing::processorFailure;
using Mode = RasterizedPDFColorMode;

// The default page is 72 by 72 points, one inch square, so its pixel size equals the resolution:
// 150 dpi gives 150 by 150. The black square fills the lower left quarter. The name is fixed, so a
// second call in the same folder overwrites the first page.
std::string onePagePDF(const std::string& folder, const std::string& entries = "/MediaBox [0 0 72 72]") {
    testing::PDFFixtureBuilder builder;
    builder.addContentPage("0 g 0 0 36 36 re f", "<< >>", entries);
    const std::string path = folder + "/page.pdf";
    support::testing::writeFile(path, builder.bytes());
    return path;
}

// The lines "W H" of `pdfimages -list`, in page order.
std::vector<std::string> imageSizes(const std::string& pdf) {
    std::istringstream lines(commandOutput("pdfimages -list " + shellQuoted(pdf)));
    std::vector<std::string> sizes;
    std::string line;
    // The first two lines are the column titles and a rule of dashes.
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        // Width and height are the fourth and fifth columns; the three before them are read only
        // to get past them.
        std::string page, num, type, width, height;
        fields >> page >> num >> type >> width >> height;
        sizes.push_back(width + " " + height);
    }
    return sizes;
}

// The first image stream's bytes in an image-only document.
std::string firstJPEG(const std::string& pdf) {
    // 19 is the length of "/DCTDecode /Length ", so the text starts at the digits and stoul stops
    // after them. This relies on the writer putting the length directly after the filter.
    const std::size_t length = pdf.find("/DCTDecode /Length ") + 19;
    const auto size = std::stoul(pdf.substr(length));
    // 7 skips "stream" and its newline. The data is cut by its stated length rather than by
    // searching for an end mark, since JPEG bytes may contain anything.
    return pdf.substr(pdf.find("stream\n", length) + 7, size);
}

// Judges by qpdf's message, not its exit status; 2>&1 makes the message count on either stream.
bool qpdfAccepts(const std::string& path) {
    return commandOutput("qpdf --check " + shellQuoted(path) + " 2>&1").find("No syntax or stream encoding errors") !=
           std::string::npos;
}

TEST(RasterizedPDFWriterWrite, ClampsTheResolutionAndTheQuality) {
    support::testing::TemporaryFolder folder;
    const std::string source = onePagePDF(folder.path());
    const std::string output = folder / "out.pdf";
    support::UniqueFd fd(::open(output.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // The first two fields are the request, the rest is what it must be clamped to.
    struct Row {
        std::int64_t maximumDPI, jpegQuality;
        std::string size;
        std::int64_t dpi;
        double quality;
    };
    const auto document = poppler::document::load_from_file(source);
    const std::unique_ptr<poppler::page> page(document->create_page(0));
    // Resolutions are held to 36 to 300 dpi and the quality to 1 to 100, then divided by 100: 600
    // becomes 300, 10 becomes 36, quality 0 becomes 0.01 and 150 becomes 1.0. The last row lies
    // inside both ranges and passes unchanged.
    for (const Row& row : {Row{600, 0, "300 300", 300, 0.01}, Row{10, 150, "36 36", 36, 1.0},
                           Row{150, 55, "150 150", 150, 0.55}}) {
        SCOPED_TRACE(row.maximumDPI);
        // write takes the quality before the resolution, the reverse of the order in Row. Every
        // round uses the same descriptor, so each document must fully replace the one before.
        RasterizedPDFWriter::write(source, fd.get(), row.jpegQuality, row.maximumDPI, Mode::rgb, INT64_MAX);
        EXPECT_EQ(imageSizes(output), std::vector<std::string>{row.size});
        // The image size shows only the resolution. Comparing with a direct render at the clamped
        // values covers the quality too, since another quality would give other JPEG bytes.
        EXPECT_EQ(firstJPEG(readFile(output)),
                  RasterizedPDFWriter::render(*page, row.dpi, row.quality, Mode::rgb).jpegData);
        EXPECT_TRUE(qpdfAccepts(output));
    }
    RasterizedPDFWriter::write(source, fd.get(), 70, 72, Mode::grayscale, INT64_MAX);
    EXPECT_NE(readFile(output).find("/ColorSpace /DeviceGray"), std::string::npos);
    EXPECT_NE(commandOutput("pdfimages -list " + shellQuoted(output)).find("gray"), std::string::npos);
}

// Follows one descriptor through refused targets, old contents, the size limit and a failed sync.
// Trouble with the target is failedToCreateOutput, trouble with the source failedToReadPDF, and a
// sync error passes through as it is.
TEST(RasterizedPDFWriterWrite, PreparesTheDescriptorBeforeWritingAndNeverClosesIt) {
    support::testing::TemporaryFolder folder;
    const std::string source = onePagePDF(folder.path());

    // A pipe and a folder get nothing.
    int pipe[2];
    // Non-blocking, because reading the empty pipe below would otherwise wait forever while its
    // write end is open.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(processorFailure([&] { RasterizedPDFWriter::write(source, pipe[1], 70, 72, Mode::rgb, INT64_MAX); }),
              Case::failedToCreateOutput);
    char byte = 0;
    // -1 means that nothing was there to read; a single written byte would give 1.
    EXPECT_EQ(::read(pipe[0], &byte, 1), -1);
    ::close(pipe[0]);
    ::close(pipe[1]);
    support::UniqueFd directory(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(processorFailure([&] { RasterizedPDFWriter::write(source, directory.get(), 70, 72, Mode::rgb, INT64_MAX); }),
              Case::failedToCreateOutput);
    // Neither refusal left a file beside the source.
    EXPECT_EQ(support::testing::entriesOf(folder.path()), std::vector<std::string>{"page.pdf"});

    // Earlier contents longer than the document are gone; the descriptor
    // stays open for its owner.
    const std::string output = folder / "out.pdf";
    support::testing::writeFile(output, std::string(100000, 'x'));
    // With O_APPEND every write goes to the end of the file, so the header can only land at the
    // start if the file was emptied first. The offset of 500 set below must not matter either.
    support::UniqueFd fd(::open(output.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_EQ(::lseek(fd.get(), 500, SEEK_SET), 500);
    RasterizedPDFWriter::write(source, fd.get(), 70, 72, Mode::rgb, INT64_MAX);
    const std::string written = readFile(output);
    EXPECT_EQ(written.rfind("%PDF-1.4\n", 0), 0u);
    // Only the last five bytes are searched, because words such as "xref" put an x into a sound
    // document as well.
    EXPECT_EQ(written.find('x', written.size() - 5), std::string::npos);
    EXPECT_TRUE(qpdfAccepts(output));
    EXPECT_NE(::fcntl(fd.get(), F_GETFD), -1);

    // The limit counts the whole file.
    const auto size = static_cast<std::int64_t>(written.size());
    // A limit equal to the size is still enough, one byte less is not. The same input also has to
    // give the same bytes again.
    RasterizedPDFWriter::write(source, fd.get(), 70, 72, Mode::rgb, size);
    EXPECT_EQ(readFile(output), written);
    EXPECT_EQ(processorFailure([&] { RasterizedPDFWriter::write(source, fd.get(), 70, 72, Mode::rgb, size - 1); }),
              Case::failedToCreateOutput);
    // The refused write leaves everything before the trailer in the file. A caller must therefore
    // discard the output after a failure and not treat it as untouched.
    EXPECT_EQ(readFile(output), written.substr(0, written.rfind("trailer\n")));

    // A failed flush to stable storage is the system's error, unchanged.
    {
        // The failing sync applies only inside this block, so the writes after it sync normally
        // again.
        support::testing::FailingSync failing(output, EIO);
        const support::ScopedSystemCalls scoped(failing);
        std::optional<support::Error> flushed;
        try {
            RasterizedPDFWriter::write(source, fd.get(), 70, 72, Mode::rgb, INT64_MAX);
        } catch (const PDFCompressionProcessorError&) {
            ADD_FAILURE() << "the sync failure became an engine error";
        } catch (const support::Error& error) {
            flushed = error;
        }
        ASSERT_TRUE(flushed.has_value());
        EXPECT_EQ(flushed->code(), support::posixError(EIO).code());
        EXPECT_EQ(flushed->domain(), support::posixError(EIO).domain());
    }

    // Sources that give no pages.
    const std::string noPages = folder / "leer.pdf";
    support::testing::writeFile(noPages, document_workflow::testing::zeroPagePDF());
    const std::string text = folder / "notiz.txt";
    support::testing::writeFile(text, "keine PDF-Datei\n");
    // A PDF without pages, a file that is no PDF and a path that doesn't exist must all end in the
    // same error.
    for (const std::string& unreadable : {noPages, text, folder / "fehlt.pdf"}) {
        EXPECT_EQ(processorFailure([&] { RasterizedPDFWriter::write(unreadable, fd.get(), 70, 72, Mode::rgb, INT64_MAX); }),
                  Case::failedToReadPDF);
    }
}

// The four numbers of a page's box line in `pdfinfo -box`.
std::vector<double> boxOf(const std::string& info, int page, const std::string& box) {
    // Pads the page number to five columns as pdfinfo prints it: page 1 gives four spaces and "1",
    // page 10 three spaces and "10".
    std::string label = "Page" + std::string(5 - std::to_string(page).size(), ' ') + std::to_string(page) + " " + box + ":";
    const std::size_t at = info.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    // The empty result makes the caller's check for four numbers stop the test before it indexes
    // into them.
    if (at == std::string::npos) return {};
    std::istringstream numbers(info.substr(at + label.size()));
    std::vector<double> values(4);
    for (double& value : values) numbers >> value;
    return values;
}

TEST(RasterCandidate, AScannedDocumentBecomesAnImageOnlyCopyThroughTheExecutor) {
    testing::ScopedCacheFolder cache;
    support::testing::TemporaryFolder folder;
    const std::string source = folder / "Scan.pdf";
    document_workflow::testing::PDFWriter()
        .scannedPage({"Rechnung 4711", "Betrag 119,00 EUR"}, 150)
        .scannedPage({"Seite 2"}, 100, {612, 792})
        .writeTo(source);
    testing::RunFolder run{source};
    const auto [output, descriptor] = run.candidate("c1");

    PDFCompressionCandidateExecutor executor{nullptr};
    const PDFCompressionCommand command({}, support::FileURL::fromPath("/", true), testing::toolEnvironment(), 60);
    const PDFCompressionCandidate candidate{"c1", "Scan raster optimization", PDFCompressionCandidateTool::native,
                                            command, PDFCompressionExecution::raster(150, 70), "raster-150-70",
                                            std::nullopt};
    // The analysis is built by hand with both pages marked as scans. The page count given to it
    // below must match this vector, and pageIndex counts from 0 while pdfinfo counts from 1.
    std::vector<PDFPageAnalysis> pages(2);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pages[i].pageIndex = static_cast<std::int64_t>(i);
        pages[i].classification = PDFPageClassification::scan;
    }
    const PDFCompressionAnalysis analysis(PDFCompressionAnalysis::currentRevision, 2, std::move(pages), false, false,
                                         false, PDFPreservationDecision::compressible(), std::nullopt, std::nullopt);
    executor.generate(candidate, support::FileURL::fromPath(source),
                      static_cast<std::int64_t>(readFile(source).size()), output, descriptor, analysis, nullptr,
                      *run.directory, nullptr);

    EXPECT_TRUE(qpdfAccepts(output.path()));
    // The expected sizes come from the source's own boxes, so the default size of page one isn't
    // repeated here. The page range makes pdfinfo print boxes for each page.
    const std::string sourceInfo = commandOutput("pdfinfo -f 1 -l 2 -box " + shellQuoted(source));
    const std::string outputInfo = commandOutput("pdfinfo -f 1 -l 2 -box " + shellQuoted(output.path()));
    EXPECT_NE(outputInfo.find("Pages:           2\n"), std::string::npos) << outputInfo;
    std::vector<std::string> expectedSizes;
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const auto crop = boxOf(sourceInfo, page, "CropBox");
        const auto media = boxOf(outputInfo, page, "MediaBox");
        ASSERT_EQ(crop.size(), 4u);
        ASSERT_EQ(media.size(), 4u);
        // The copy's page starts at the origin and keeps only the size of the crop box: a crop of
        // 10 20 110 220 would become 0 0 100 200.
        EXPECT_EQ(media[0], 0);
        EXPECT_EQ(media[1], 0);
        // pdfinfo prints two decimals, so 0.005 absorbs floating-point noise but not a difference
        // of one printed step.
        EXPECT_NEAR(media[2], crop[2] - crop[0], 0.005);
        EXPECT_NEAR(media[3], crop[3] - crop[1], 0.005);
        const double scale = 150 / 72.0;
        expectedSizes.push_back(std::to_string(static_cast<std::int64_t>(std::ceil(scale * (crop[2] - crop[0])))) +
                                " " +
                                std::to_string(static_cast<std::int64_t>(std::ceil(scale * (crop[3] - crop[1])))));
    }
    // Comparing the whole list also proves one image per page, in page order.
    EXPECT_EQ(imageSizes(output.path()), expectedSizes);
    // 792 * 150 / 72 is exactly 1650, but the scale 150 / 72.0 is rounded slightly up as a double,
    // so the product lands just above 1650 and ceil gives 1651. For 612 the product rounds back to
    // 1275. Computing in another order could change the height by a pixel.
    EXPECT_EQ(expectedSizes[1], "1275 1651");
}

}  // namespace
}  // namespace media_compression
