// The main road with the real Ghostscript 10.08 that the dependency script
// builds into /usr/local: a photo document over 1 MiB (so none of its JPEGs
// is kept as it is) is won by Ghostscript, published under a fresh name
// with its proven digest, and keeps every word.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "memory_jpeg.hpp"
#include "pipeline_fixture.hpp"
#include "support_testing/files.hpp"

namespace media_compression {
namespace {

using namespace testing::pipeline;

const std::string kGhostscript = "/usr/local/bin/gs";

// A photo-like RGB picture, 600 x 450 pixels at JPEG quality 95: smooth
// waves under grain of +-8 levels, as a camera leaves it (Ghostscript's
// filter choice takes a grainless picture for a drawing and keeps it
// lossless), different on every page.
std::string photo(int page) {
    constexpr int kWidth = 600;
    constexpr int kHeight = 450;
    constexpr int kGrain = 1;
    std::uint32_t state = 2'654'435'761u * static_cast<std::uint32_t>(page + 1);
    std::vector<int> grain(static_cast<std::size_t>((kWidth / kGrain) * (kHeight / kGrain) * 3));
    for (int& value : grain) {
        state = state * 1'664'525u + 1'013'904'223u;
        value = static_cast<int>((state >> 16) % 17) - 8;
    }
    testing::MemoryJPEG jpeg;
    jpeg.info.image_width = kWidth;
    jpeg.info.image_height = kHeight;
    jpeg.info.input_components = 3;
    jpeg.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&jpeg.info);
    jpeg_set_quality(&jpeg.info, 95, TRUE);
    return jpeg.compressedRows([&](unsigned char* row, JDIMENSION y) {
        for (int x = 0; x < kWidth; ++x) {
            const double wave = std::sin((x + 37.0 * page) / 90.0) * std::cos(static_cast<double>(y) / 70.0);
            for (int channel = 0; channel < 3; ++channel) {
                const auto cell = static_cast<std::size_t>(
                    ((static_cast<int>(y) / kGrain) * (kWidth / kGrain) + x / kGrain) * 3 + channel);
                const int value = static_cast<int>(128 + 90 * wave) + 20 * channel + grain[cell];
                row[3 * x + channel] = static_cast<unsigned char>(std::clamp(value, 0, 255));
            }
        }
    });
}

// Each page: lines of text and a 2 x 1.5 inch photo, so 300 DPI.
std::string photoDocument(int pages) {
    testing::PDFFixtureBuilder builder;
    for (int page = 0; page < pages; ++page) {
        const int image = builder.addStreamWithLength(
            "/Type /XObject /Subtype /Image /Width 600 /Height 450 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
            "/Filter /DCTDecode",
            photo(page));
        builder.addContentPage("BT /F1 24 Tf 72 700 Td (Rechnung Seite " + std::to_string(page + 1) +
                                   ") Tj 0 -40 Td (Lieferung von Fotoabzuegen) Tj 0 -40 Td (Betrag 119,00 EUR) Tj "
                                   "0 -40 Td (Zahlbar binnen 14 Tagen) Tj ET q 144 0 0 108 72 300 cm /Im1 Do Q",
                               "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                               "/XObject << /Im1 " +
                                   std::to_string(image) + " 0 R >> >>");
    }
    // Dated as a real producer dates its files; Ghostscript carries the dates over.
    builder.setInfo("<< /Title (Fotos) /CreationDate (D:20240301120000Z) /ModDate (D:20240301120000Z) >>");
    return builder.bytes();
}

std::string wordsOf(const std::string& pdf) {
    return support::testing::commandOutput("pdftotext -q " + support::testing::shellQuoted(pdf) + " - | tr -s ' \\n\\f' ' '");
}

TEST(CompressionPipelineRealGhostscript, APhotoDocumentIsWonByGhostscriptAndKeepsItsWords) {
    if (!std::filesystem::exists(kGhostscript)) GTEST_SKIP() << "no Ghostscript in /usr/local/bin";
    PipelineBench bench;
    const std::string source = bench.writeSource("Fotos.pdf", photoDocument(20));
    const std::string sourceBytes = support::testing::readFile(source);
    ASSERT_GT(sourceBytes.size(), 1u << 20);
    PDFCompressionToolchain toolchain = PDFCompressionToolchain::missing(std::nullopt);
    toolchain.ghostscript =
        PDFCompressionToolDiscovery({}, PDFCompressionProcessEnvironment::current(),
                                    std::make_shared<SystemPDFCompressionCommandRunner>())
            .installation(PDFCompressionTool::ghostscript, support::FileURL::fromPath(kGhostscript), std::nullopt);
    ASSERT_EQ(toolchain.ghostscript.state, PDFCompressionToolState::available);

    const auto result = bench.run(PDFCompressionPipeline(toolchain, bench.runner), source);

    EXPECT_FALSE(result.keptOriginal()) << ::testing::PrintToString(result.diagnostics());
    EXPECT_EQ(result.usedStrategy(), "Ghostscript adaptive");
    EXPECT_LT(result.sizeBytes(), static_cast<std::int64_t>(sourceBytes.size()));
    ASSERT_EQ(bench.outputs(), std::vector<std::string>{result.fileURL().lastPathComponent()});
    EXPECT_TRUE(isEngineOutputName(result.fileURL().lastPathComponent()));
    EXPECT_EQ(support::testing::sha256sumOf(result.fileURL().path()), result.outputRevision().contentDigest);
    EXPECT_EQ(wordsOf(result.fileURL().path()), wordsOf(source));
    EXPECT_EQ(support::testing::readFile(source), sourceBytes);
    EXPECT_TRUE(bench.runFolders().empty());
}

}  // namespace
}  // namespace media_compression
