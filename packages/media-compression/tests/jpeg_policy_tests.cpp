// JPEG evidence gathered by the analyzer through the pipeline's descriptor
// path, and the policy that decides on it whether the automatic mode keeps
// a document's JPEGs, with the MuPDF options that keep them.
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer_fixtures.hpp"
#include "jpeg_fixtures.hpp"
#include "media_compression/pdf_compression_analyzer.hpp"
#include "media_compression/pdf_compression_jpeg_policy.hpp"
#include "support/unique_fd.hpp"

namespace media_compression {
namespace {

using media_compression::testing::analyzed;
using media_compression::testing::jpegFile;
using media_compression::testing::kTextLine;
using media_compression::testing::PDFFixtureBuilder;
using media_compression::testing::readJPEG;
using PDFCompressionJPEGPolicy::preservesExistingJPEGs;
using PDFCompressionJPEGPolicy::preservingArguments;
using Class = PDFPageClassification;

// 614,400 bytes, well under the 1,048,576 up to which the analyzer gathers evidence.
constexpr std::int64_t kSixHundredKiB = 600 * 1024;

// The defaults describe a document whose JPEGs the automatic mode keeps, so a test names only the
// field it wants to change.
struct JPEGDocumentRecipe {
    int quality = 72;
    double dpi = 200;
    std::int64_t size = kSixHundredKiB;
    std::string pageEntries = {};
    // Goes inside the page's /XObject dictionary, not beside it, so it has to be a name with a
    // reference such as "/F 5 0 R".
    std::string extraResources = {};
};

// A page with a text line and two baseline RGB JPEGs side by side, padded
// with an unused string object to exactly `size` bytes.
std::string jpegDocument(const JPEGDocumentRecipe& recipe) {
    // The size check is an EXPECT, so an oversized JPEG fails the test while the document is still
    // built. Width and height go into both the JPEG and its dictionary, which must agree for
    // evidence to be given.
    const auto image = [&](PDFFixtureBuilder& builder, JDIMENSION width, JDIMENSION height) {
        const std::string jpeg =
            jpegFile({.width = width, .height = height, .components = 3, .quality = recipe.quality});
        EXPECT_LE(jpeg.size(), 262144u);
        builder.addStreamWithLength("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                                        std::to_string(height) +
                                        " /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode",
                                    jpeg);
    };
    // The drawn length in points that gives the wanted DPI: 480 pixels at 200 DPI become 480 * 72
    // / 200 = 172.8 points.
    const auto points = [&](JDIMENSION pixels) { return std::to_string(pixels * 72.0 / recipe.dpi); };
    std::string padding;
    // The first round has no padding and measures what is missing; the next adds that many bytes.
    // Longer padding may also change the digits of numbers elsewhere in the file, such as an
    // offset, so later rounds correct a small difference in either direction.
    for (int attempt = 0; attempt < 4; ++attempt) {
        PDFFixtureBuilder builder;
        // The order of the streams matters: the page resources and the test recipes refer to them
        // as objects 3, 4 and 5.
        image(builder, 480, 320);  // 3
        image(builder, 400, 360);  // 4
        builder.addStreamWithLength(  // 5: a form the page never draws
            "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
        // Each image is drawn between its own q and Q, because cm multiplies into the current
        // matrix and the second image would otherwise inherit the scale of the first.
        builder.addContentPage(kTextLine + "q " + points(480) + " 0 0 " + points(320) + " 36 300 cm /A Do Q q " +
                                   points(400) + " 0 0 " + points(360) + " 300 300 cm /B Do Q",
                               "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                               "/XObject << /A 3 0 R /B 4 0 R " +
                                   recipe.extraResources + " >> >>",
                               "/MediaBox [0 0 612 792] " + recipe.pageEntries);
        // Each x takes exactly one byte in a PDF string and needs no escape, so the file grows by
        // the number of characters added.
        builder.add("(" + padding + ")");
        const std::string bytes = builder.bytes();
        // Signed, because the file can come out longer than wanted; the difference is then
        // negative and the padding is shortened below.
        const auto missing = recipe.size - static_cast<std::int64_t>(bytes.size());
        if (missing == 0) return bytes;
        padding.append(static_cast<std::size_t>(std::max<std::int64_t>(missing, 0)), 'x');
        if (missing < 0) padding.resize(padding.size() - static_cast<std::size_t>(-missing));
    }
    // A function that returns a value cannot use ASSERT, so it records the failure and hands back
    // an empty document.
    ADD_FAILURE() << "no padding gives " << recipe.size << " bytes";
    return {};
}

// The analysis of `pdf` read as the pipeline reads its snapshot: through
// "/dev/fd/N" of a descriptor this process holds.
PDFCompressionAnalysis analyzedThroughDescriptor(const std::string& pdf) {
    support::testing::TemporaryFolder folder;
    support::testing::writeFile(folder / "snapshot.pdf", pdf);
    // Must stay open until analyze() returns, since the path names the descriptor's number and not
    // the file. Being declared after the folder, it is closed before the folder goes away.
    const support::UniqueFd descriptor(::open((folder / "snapshot.pdf").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(descriptor);
    return PDFCompressionAnalyzer().analyze(
        support::FileURL::fromPath("/dev/fd/" + std::to_string(descriptor.get())));
}

// Lossless entries are left out of the count. A test that also compares the size of the whole map
// shows that no other kind is present.
std::size_t jpegEntries(const PDFCompressionAnalysis& analysis) {
    std::size_t count = 0;
    for (const auto& [identity, evidence] : analysis.jpegEvidence)
        if (evidence.kind == PDFJPEGImageEvidence::Kind::jpeg) ++count;
    return count;
}

TEST(PDFCompressionJPEGEvidence, IsGatheredThroughTheDescriptorPathOfASmallCompleteDocument) {
    const auto analysis = analyzedThroughDescriptor(jpegDocument({}));
    ASSERT_EQ(analysis.pages.size(), 1u);
    EXPECT_EQ(analysis.pages[0].classification, Class::digital);
    EXPECT_EQ(analysis.pages[0].images.size(), 2u);
    EXPECT_EQ(jpegEntries(analysis), 2u);
    EXPECT_EQ(analysis.jpegEvidence.size(), 2u);
    // A tolerance is needed because the DPI is worked back from lengths written as decimal text.
    for (const auto& [identity, evidence] : analysis.jpegEvidence) EXPECT_NEAR(evidence.maximumDPI, 200, 1e-9);
    EXPECT_TRUE(preservesExistingJPEGs(PDFCompressionMode::automatic, analysis));
    for (const auto mode :
         {PDFCompressionMode::smallerFile, PDFCompressionMode::maximumQuality, PDFCompressionMode::extreme})
        EXPECT_FALSE(preservesExistingJPEGs(mode, analysis));

    struct Case {
        const char* what;
        JPEGDocumentRecipe recipe;
    };
    // Each row departs from the default recipe in one respect: one byte over 1 MiB, a form used as
    // an annotation appearance, or a form listed in the resources but not drawn.
    const std::vector<Case> withoutEvidence = {
        {"1,048,577 bytes", {.size = 1048577}},
        {"an annotation appearance",
         {.pageEntries = "/Annots [<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 5 0 R >> >>]"}},
        {"a form no page draws", {.extraResources = "/F 5 0 R"}},
    };
    for (const auto& c : withoutEvidence) {
        SCOPED_TRACE(c.what);
        const auto other = analyzedThroughDescriptor(jpegDocument(c.recipe));
        // Shows that the document is still accepted for compression, so the missing evidence comes
        // from the changed feature and not from a refusal of the whole file.
        EXPECT_EQ(other.preservationDecision, PDFPreservationDecision::compressible());
        EXPECT_TRUE(other.jpegEvidence.empty());
        EXPECT_FALSE(preservesExistingJPEGs(PDFCompressionMode::automatic, other));
    }
    // Exactly 1 MiB is still accepted, which together with the row one byte larger pins the bound.
    const auto at1MiB = analyzedThroughDescriptor(jpegDocument({.size = 1048576}));
    EXPECT_EQ(jpegEntries(at1MiB), 2u);
    // Evidence and policy are separate steps: both JPEGs are recorded at quality 75, and only the
    // policy turns them down.
    const auto quality75 = analyzedThroughDescriptor(jpegDocument({.quality = 75}));
    EXPECT_EQ(jpegEntries(quality75), 2u);
    EXPECT_FALSE(preservesExistingJPEGs(PDFCompressionMode::automatic, quality75));
}

PDFJPEGHeader header(int components, int quality) {
    const auto read = readJPEG(jpegFile({.components = components, .quality = quality}));
    EXPECT_TRUE(read);
    // The failure is already recorded if nothing was read; the default header merely lets the test
    // go on without dereferencing an empty optional.
    return read.value_or(PDFJPEGHeader{});
}

// The identity is what links an image on a page to its entry in the evidence map, so it is all the
// policy tests need to set.
PDFImageAnalysis drawn(std::string identity) {
    PDFImageAnalysis image;
    image.objectIdentity = std::move(identity);
    return image;
}

// One page of `pageClass` drawing the given images, with their evidence.
PDFCompressionAnalysis analysisOf(std::vector<PDFImageAnalysis> images,
                                  std::map<std::string, PDFJPEGImageEvidence> evidence,
                                  Class pageClass = Class::digital, bool tagged = false) {
    PDFPageAnalysis page;
    page.images = std::move(images);
    page.classification = pageClass;
    PDFCompressionAnalysis analysis(PDFCompressionAnalysis::currentRevision, 1, {page}, false, tagged, false,
                                    PDFPreservationDecision::compressible(), std::nullopt, std::nullopt);
    // The evidence is not a constructor argument and has to be assigned afterwards.
    analysis.jpegEvidence = std::move(evidence);
    return analysis;
}

TEST(PDFCompressionJPEGPolicy, KeepsOnlyJPEGsWithinTheModesResolutionAndQuality) {
    const auto jpeg = [](PDFJPEGHeader found, double dpi) { return PDFJPEGImageEvidence::jpeg(found, dpi); };
    const PDFJPEGHeader rgb72 = header(3, 72);
    PDFJPEGHeader rgb72WithoutChroma = rgb72;
    // Leaves a three-component header with only its luminance table, which must not be enough for
    // a colour JPEG, though it is for a grey one.
    rgb72WithoutChroma.chrominance.reset();
    PDFImageAnalysis inlineImage;
    inlineImage.isInline = true;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char* what;
        PDFCompressionAnalysis analysis;
        bool preserves;
    };
    // The limits are inclusive. A digital page allows 216 DPI and quality 72, while 216.5 DPI or
    // quality 75 fails. An untagged scan is held to 180 DPI and accepts quality 60 but not 72; a
    // tagged one gets the digital limits. Every image on the page needs an identity and evidence,
    // an inline image spoils the result, and lossless images are tolerated only beside at least
    // one JPEG.
    const std::vector<Case> cases = {
        {"216 DPI", analysisOf({drawn("1")}, {{"1", jpeg(rgb72, 216)}}), true},
        {"216.5 DPI", analysisOf({drawn("1")}, {{"1", jpeg(rgb72, 216.5)}}), false},
        {"not a number", analysisOf({drawn("1")}, {{"1", jpeg(rgb72, nan)}}), false},
        {"quality 75", analysisOf({drawn("1")}, {{"1", jpeg(header(3, 75), 150)}}), false},
        {"grey, luminance only", analysisOf({drawn("1")}, {{"1", jpeg(header(1, 72), 150)}}), true},
        {"RGB without chroma table", analysisOf({drawn("1")}, {{"1", jpeg(rgb72WithoutChroma, 150)}}), false},
        {"pure scan at 180 DPI, quality 60",
         analysisOf({drawn("1")}, {{"1", jpeg(header(3, 60), 180)}}, Class::scan), true},
        {"pure scan at 181 DPI", analysisOf({drawn("1")}, {{"1", jpeg(header(3, 60), 181)}}, Class::scan), false},
        {"pure scan at quality 72", analysisOf({drawn("1")}, {{"1", jpeg(rgb72, 150)}}, Class::scan), false},
        {"tagged scan keeps the document limits",
         analysisOf({drawn("1")}, {{"1", jpeg(rgb72, 216)}}, Class::scan, true), true},
        {"an inline image besides",
         analysisOf({drawn("1"), inlineImage}, {{"1", jpeg(rgb72, 150)}}), false},
        {"an image without evidence", analysisOf({drawn("1"), drawn("2")}, {{"1", jpeg(rgb72, 150)}}), false},
        {"an image without identity", analysisOf({drawn("1"), PDFImageAnalysis{}}, {{"1", jpeg(rgb72, 150)}}),
         false},
        {"a lossless image besides",
         analysisOf({drawn("1"), drawn("2")}, {{"1", jpeg(rgb72, 150)}, {"2", PDFJPEGImageEvidence::lossless()}}),
         true},
        {"lossless images only", analysisOf({drawn("2")}, {{"2", PDFJPEGImageEvidence::lossless()}}), false},
        {"no evidence", analysisOf({drawn("1")}, {}), false},
        {"no pages",
         [&] {
             auto analysis = analysisOf({}, {{"1", jpeg(rgb72, 150)}});
             // The evidence for a good JPEG stays in place, so a check that merely loops over the
             // pages would pass with nothing to object to. The policy must still answer no.
             analysis.pages.clear();
             return analysis;
         }(),
         false},
        {"a limited page",
         [&] {
             auto analysis = analysisOf({drawn("1")}, {{"1", jpeg(rgb72, 150)}});
             // The content was not read to its end, so the list of images may be incomplete and
             // good evidence for the listed one is not enough.
             analysis.pages[0].contentTraversalWasLimited = true;
             return analysis;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(preservesExistingJPEGs(PDFCompressionMode::automatic, c.analysis), c.preserves);
        // The other modes must refuse in every row, including those where the automatic mode
        // preserves.
        for (const auto mode :
             {PDFCompressionMode::smallerFile, PDFCompressionMode::maximumQuality, PDFCompressionMode::extreme})
            EXPECT_FALSE(preservesExistingJPEGs(mode, c.analysis));
    }
}

TEST(PDFCompressionJPEGPolicy, RewritesTheLossyImageOptionsOnly) {
    using Arguments = std::vector<std::string>;
    struct Case {
        const char* what;
        Arguments given;
        Arguments expected;
    };
    // The lossy subsample options go together with their values, four pairs or eight arguments, so
    // 19 arguments become 11. Lossy recompress methods stay in place with their value changed to
    // "never", and lossless and unrelated options keep their order. An option at the end without
    // its value must not cause a read past the list: the subsample one is dropped, the recompress
    // one gains "never".
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"scan-image options",
         {"mutool", "convert", "--color-lossy-image-subsample-method", "average",
          "--color-lossy-image-subsample-dpi", "150", "--gray-lossy-image-subsample-method", "bicubic",
          "--gray-lossy-image-subsample-dpi", "150", "--color-lossy-image-recompress-method", "jpeg:60",
          "--gray-lossy-image-recompress-method", "jpeg:60", "--color-lossless-image-subsample-dpi", "150",
          "--recompress-images-when", "smaller", "--structure=keep"},
         {"mutool", "convert", "--color-lossy-image-recompress-method", "never",
          "--gray-lossy-image-recompress-method", "never", "--color-lossless-image-subsample-dpi", "150",
          "--recompress-images-when", "smaller", "--structure=keep"}},
        {"trailing subsample dpi without a value", {"a", "--gray-lossy-image-subsample-dpi"}, {"a"}},
        {"trailing recompress method without a value",
         {"a", "--gray-lossy-image-recompress-method"},
         {"a", "--gray-lossy-image-recompress-method", "never"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(preservingArguments(c.given), c.expected);
    }
}

}  // namespace
}  // namespace media_compression
