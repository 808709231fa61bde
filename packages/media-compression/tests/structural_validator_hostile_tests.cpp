// The structural comparison on documents made to attack it, and on changes
// it once let pass: one stream that thousands of appearance states share,
// forms that call each other 2^40 times over and a page of 100,000
// annotations each end with an answer; a metadata stream of a few hundred
// KiB changed by ten bytes is refused, and so is every nesting that used to
// read like another.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_analyzer.hpp"
#include "media_compression/pdf_compression_structural_validator.hpp"
#include "media_compression/pdf_validation_work_budget.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/file_url.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using testing::PDFFixtureBuilder;

// A guard against a hang, not a speed target: the figures are in bench/.
constexpr double kEndsWithinSeconds = 60;

std::string reference(int number) { return PDFFixtureBuilder::reference(number); }

// A page with a line of text and, on it, the annotations given as object
// bodies.
std::string pageWithAnnotations(const std::vector<std::string>& annotations, const std::string& catalogEntries = "") {
    PDFFixtureBuilder builder;
    std::string list;
    for (const std::string& body : annotations) list += reference(builder.add(body)) + " ";
    const int font = builder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int contents = builder.addStreamWithLength("", "BT /F1 12 Tf 72 720 Td (Rechnung 2024-117) Tj ET");
    builder.addPage("/MediaBox [0 0 612 792] /Resources << /Font << /F1 " + reference(font) + " >> >> /Contents " +
                    reference(contents) + " /Annots [" + list + "]");
    builder.setCatalogEntries(catalogEntries);
    return builder.bytes();
}

// Text that Flate cannot shrink below half: hexadecimal digits of a
// pseudo-random sequence.
std::string hexNoise(std::size_t count) {
    std::string text;
    text.reserve(count);
    std::uint64_t state = 88172645463325252ULL;
    while (text.size() < count) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        text += "0123456789abcdef"[state & 15];
    }
    return text;
}

// A document whose catalog carries `xmp` as its Flate-compressed metadata.
std::string withMetadata(const std::string& xmp) {
    PDFFixtureBuilder builder;
    const int metadata = builder.addStreamWithLength("/Type /Metadata /Subtype /XML /Filter /FlateDecode",
                                                     testing::flateCompressed(xmp));
    builder.addContentPage("BT ET");
    builder.setCatalogEntries("/Metadata " + reference(metadata));
    return builder.bytes();
}

class HostileComparison : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = folder / name;
        support::testing::writeFile(path, bytes);
        return path;
    }

    std::optional<PDFCandidateRejection> compare(const std::string& originalPath, const std::string& candidatePath,
                                                 const PDFCompressionStructuralValidator& validator = {}) {
        const auto started = std::chrono::steady_clock::now();
        const auto original = pdfmodel::Document::open(originalPath);
        const auto rejection =
            validator.rejectionCheckingCancellation(originalPath, candidatePath, [&] { return original.get(); });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return rejection;
    }

    support::testing::TemporaryFolder folder;
    double seconds = 0;
};

TEST_F(HostileComparison, AStreamThousandsOfStatesShareIsDecodedOncePerDocument) {
    // 4,000 appearance states, all one Flate stream of 120 MiB (the file is
    // under 200 KiB): once decoded per reach, this took half an hour.
    PDFFixtureBuilder builder;
    const int shared = builder.addStreamWithLength("/Filter /FlateDecode",
                                                   testing::flateCompressedZeros(std::size_t{120} << 20));
    std::string states;
    for (int state = 0; state < 4000; ++state) states += "/S" + std::to_string(state) + " " + reference(shared) + " ";
    const int widget = builder.add("<< /Type /Annot /Subtype /Widget /Rect [10 10 50 50] /AS /S0 /AP << /N << " +
                                   states + ">> >> >>");
    builder.addPage("/MediaBox [0 0 612 792] /Annots [" + reference(widget) + "]");
    const std::string bytes = builder.bytes();
    ASSERT_LT(bytes.size(), std::size_t{200} << 10);
    const std::string path = write("states.pdf", bytes);

    const auto before = PDFBoundedStreamData::decodeCount();
    EXPECT_EQ(compare(path, path), std::nullopt);
    EXPECT_LT(seconds, kEndsWithinSeconds);
    // Each document decodes it once for its inventory; every other reader
    // of streams leaves this one alone or refuses it before decoding.
    EXPECT_LE(PDFBoundedStreamData::decodeCount() - before, 2u);
}

// Each form draws the next one twice: 2^40 form calls on one page.
std::string formsCallingEachOther() {
    PDFFixtureBuilder builder;
    constexpr int kLevels = 40;
    const int font = builder.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int first = font + 1;
    for (int level = 0; level < kLevels; ++level) {
        const int next = first + level + 1;
        const std::string resources =
            level + 1 < kLevels ? "<< /XObject << /A " + reference(next) + " /B " + reference(next) + " >> >>"
                                : "<< /Font << /F1 " + reference(font) + " >> >>";
        const std::string content =
            level + 1 < kLevels ? "q /A Do Q q /B Do Q 0 0 1 1 re f" : "0 0 1 1 re f BT /F1 1 Tf (x) Tj ET";
        builder.addStreamWithLength("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + resources, content);
    }
    builder.addContentPage("q /X0 Do Q", "<< /XObject << /X0 " + reference(first) + " >> >>");
    return builder.bytes();
}

TEST_F(HostileComparison, FormsCallingEachOtherOverAndOverAreRefusedWithoutRunningThemAll) {
    const std::string path = write("fan-out.pdf", formsCallingEachOther());
    EXPECT_EQ(compare(path, path), PDFCandidateRejection::pageSemantics) << "content no scan can vouch for";
    EXPECT_LT(seconds, kEndsWithinSeconds);

    // The analysis keeps such a document as it is, without handing the page
    // to the text extraction, which would run every one of those calls.
    const auto started = std::chrono::steady_clock::now();
    const PDFCompressionAnalysis analysis = PDFCompressionAnalyzer().analyze(support::FileURL::fromPath(path));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), kEndsWithinSeconds);
    EXPECT_EQ(analysis.preservationDecision.keptFor, PDFPreservationReason::analysisUnsafe);
}

TEST_F(HostileComparison, APageOfAHundredThousandAnnotationsEnds) {
    std::vector<std::string> annotations;
    annotations.reserve(100000);
    for (int index = 0; index < 100000; ++index)
        annotations.push_back("<< /Type /Annot /Subtype /Square /Rect [" + std::to_string(index % 600) + " 10 " +
                              std::to_string(index % 600 + 5) + " 20] >>");
    const std::string path = write("annotations.pdf", pageWithAnnotations(annotations));

    EXPECT_EQ(compare(path, path), PDFCandidateRejection::invalidPDF) << "more annotations than any reader shows";
    EXPECT_LT(seconds, kEndsWithinSeconds);
}

TEST_F(HostileComparison, SpendingTheWorkBudgetRefusesTheCandidateByName) {
    const std::string path = write("text.pdf", withMetadata("<x:xmpmeta>" + hexNoise(4096) + "</x:xmpmeta>"));
    EXPECT_EQ(compare(path, path), std::nullopt);

    PDFCompressionStructuralValidator fewNodes;
    fewNodes.maximumWorkNodes = 10;
    EXPECT_EQ(compare(path, path, fewNodes), PDFCandidateRejection::workBudget);

    PDFCompressionStructuralValidator fewBytes;
    fewBytes.maximumDecodedStreamBytes = 4096;
    EXPECT_EQ(compare(path, path, fewBytes), PDFCandidateRejection::workBudget);

    PDFValidationWorkBudget budget(3, 100);
    EXPECT_TRUE(budget.chargeNodes(3));
    EXPECT_TRUE(budget.chargeDecodedBytes(100));
    EXPECT_FALSE(budget.exhausted());
    EXPECT_FALSE(budget.chargeNodes(1));
    EXPECT_TRUE(budget.exhausted());
    EXPECT_FALSE(budget.chargeDecodedBytes(0)) << "once spent, nothing more";
}

TEST_F(HostileComparison, MetadataIsComparedByItsContentWhateverItsWorstCaseExpansion) {
    // 280 KiB of noise compress to about 140 KiB: by the worst case of
    // Flate (1,032 times) that could exceed 128 MiB, so it used to be left
    // unread and a changed copy passed.
    const struct {
        const char* what;
        std::size_t bytes;
    } sizes[] = {{"1 KiB", 2 << 10}, {"140 KiB", 280 << 10}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.what);
        const std::string xmp = hexNoise(size.bytes);
        std::string changed = xmp;
        changed.replace(changed.size() / 2, 10, "Geaendert!");
        const std::string original = write("original.pdf", withMetadata(xmp));
        EXPECT_EQ(compare(original, write("same.pdf", withMetadata(xmp))), std::nullopt);
        EXPECT_EQ(compare(original, write("changed.pdf", withMetadata(changed))),
                  PDFCandidateRejection::catalogSemantics);
    }

    // Content that really decodes beyond 128 MiB cannot be vouched for: it
    // is refused even unchanged, never passed on its dictionary alone.
    PDFFixtureBuilder builder;
    const int metadata = builder.addStreamWithLength("/Type /Metadata /Subtype /XML /Filter /FlateDecode",
                                                     testing::flateCompressedZeros((std::size_t{128} << 20) + 1));
    builder.addContentPage("BT ET");
    builder.setCatalogEntries("/Metadata " + reference(metadata));
    const std::string huge = write("huge.pdf", builder.bytes());
    EXPECT_EQ(compare(huge, huge), PDFCandidateRejection::catalogSemantics);
}

TEST_F(HostileComparison, DifferentNestingsAreDifferentStructures) {
    const auto annotation = [](const std::string& entries) {
        return "<< /Type /Annot /Rect [100 100 300 300] " + entries + " >>";
    };
    const struct {
        const char* what;
        std::string one;
        std::string other;
    } pairs[] = {
        {"two ink strokes and the strokes merged", annotation("/Subtype /Ink /InkList [[10 10 20 20] [30 30 40 40]]"),
         annotation("/Subtype /Ink /InkList [[10 10 20 20 30 30 40 40]]")},
        {"a dashed border and five numbers", annotation("/Subtype /Square /Border [0 0 1 [3 2]]"),
         annotation("/Subtype /Square /Border [0 0 1 3 2]")},
        {"an entry beside a nested dictionary and inside it",
         annotation("/Subtype /Widget /MK << /A << /B 1 >> /C 2 >>"),
         annotation("/Subtype /Widget /MK << /A << /B 1 /C 2 >> >>")},
        {"a dictionary in an array and the dictionary alone", annotation("/Subtype /Widget /MK << /A [<< /B 1 >>] >>"),
         annotation("/Subtype /Widget /MK << /A << /B 1 >> >>")},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.what);
        const std::string one = write("one.pdf", pageWithAnnotations({pair.one}));
        const std::string other = write("other.pdf", pageWithAnnotations({pair.other}));
        EXPECT_EQ(compare(one, one), std::nullopt);
        EXPECT_EQ(compare(other, other), std::nullopt);
        EXPECT_EQ(compare(one, other), PDFCandidateRejection::annotations);
        EXPECT_EQ(compare(other, one), PDFCandidateRejection::annotations);
    }
}

}  // namespace
}  // namespace media_compression
