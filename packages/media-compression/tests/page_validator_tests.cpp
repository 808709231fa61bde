// Page validation on PDFs made at test time: text pages and scans from the
// test writer, rewritten by qpdf, turned, or degraded by Ghostscript.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_compression_page_validator.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using document_workflow::testing::PDFWriter;
using document_workflow::testing::PlacedText;
using Kind = PDFCompressionPageValidationResult::Kind;
using support::testing::shellQuoted;

// Builds an analysis whose page count is the length of the class list, with pages numbered by
// position. The count is thus independent of the PDF under test, which lets a case ask for a page
// that only one side has.
PDFCompressionAnalysis analysisOf(const std::vector<PDFPageClassification>& classes) {
    std::vector<PDFPageAnalysis> pages(classes.size());
    for (std::size_t index = 0; index < classes.size(); ++index) {
        pages[index].pageIndex = static_cast<std::int64_t>(index);
        pages[index].classification = classes[index];
    }
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, static_cast<std::int64_t>(classes.size()),
                                  std::move(pages), false, false, false, PDFPreservationDecision::compressible(),
                                  std::nullopt, std::nullopt);
}

// One call of the page validator with its inputs. Tests fill it by position, so the order of the
// fields is part of its use; the defaults describe the first page of a one-page digital document
// in automatic mode.
struct Validation {
    std::string original;
    std::string candidate;
    PDFCompressionMode mode = PDFCompressionMode::automatic;
    std::vector<PDFPageClassification> classes = {PDFPageClassification::digital};
    std::int64_t pageIndex = 0;
    PDFCompressionPageValidator::CandidateRenderer renderer = {};

    PDFCompressionPageValidationResult run() const {
        const auto originalDocument = pdfmodel::Document::openBytes(original);
        const auto candidateDocument = pdfmodel::Document::openBytes(candidate);
        // A fixture that does not open is reported as a test failure of its own. The early return
        // keeps the null candidate from being dereferenced below.
        if (!originalDocument || !candidateDocument) {
            ADD_FAILURE() << "a fixture cannot be opened";
            return {};
        }
        // The page source gets the original through a callback that returns a raw pointer. The
        // document stays owned by the local above, which outlives the source.
        PDFCompressionOriginalPageSource references([&] { return originalDocument.get(); });
        return PDFCompressionPageValidator::validatePage(pageIndex, *candidateDocument, references, mode,
                                                         analysisOf(classes), renderer);
    }
};

// A tool run in a folder of its own: the input as "in.pdf", the output read
// back from "out.pdf".
std::string throughTool(const std::string& pdf, const std::string& command) {
    support::testing::TemporaryFolder folder;
    support::testing::writeFile(folder / "in.pdf", pdf);
    // The folder is quoted for the shell, and the && makes a failed cd count as a failed command.
    // The tool's output is discarded, so a failure shows only the command.
    const std::string line = "cd " + shellQuoted(folder.path()) + " && " + command + " >/dev/null 2>&1";
    // An EXPECT rather than an ASSERT, because GoogleTest's fatal assertions need a function that
    // returns void.
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
    return support::testing::readFile(folder / "out.pdf");
}

// Many small lines of words: 100 lines of 100 characters.
std::vector<PlacedText> denseText(char changedLetterAt5000 = 'e') {
    std::vector<PlacedText> runs;
    // The word list is 70 characters long and each line starts 7 further on, so the pattern
    // repeats every ten lines.
    const std::string words = "Rechnung Betrag Datum Kunde Leistung Steuer Summe Zahlung Konto Frist ";
    for (int line = 0; line < 100; ++line) {
        std::string text;
        for (int column = 0; column < 100; ++column)
            text += words[static_cast<std::size_t>(line * 7 + column) % words.size()];
        text.back() = static_cast<char>('0' + line % 10);
        runs.push_back({36, 810.0 - 7.5 * line, 5, text});
    }
    runs[50].text[0] = changedLetterAt5000;
    return runs;
}

// Every accepted pair yields the same single diagnostic with all four scores at 1.0, whether the
// candidate is the same bytes or a qpdf rewrite, and in both modes used here.
TEST(PageValidator, AcceptsTheSameRenderingAndText) {
    const std::string pdf = PDFWriter().textLines({"Rechnung 2024-117", "Betrag: 1.234,56 EUR"}).data();
    const std::string accepted = "page 1 text=1.0 luminance=1.0 edge=1.0 color=1.0";
    EXPECT_EQ((Validation{pdf, pdf}.run()), (PDFCompressionPageValidationResult{Kind::accepted, {accepted}}));
    EXPECT_EQ((Validation{pdf, testing::rewrittenByQpdf(pdf, true), PDFCompressionMode::maximumQuality}.run()),
              (PDFCompressionPageValidationResult{Kind::accepted, {accepted}}));
    {
        // Under the application's German locale the numbers keep their point.
        const testing::GermanNumericLocale german;
        EXPECT_EQ((Validation{pdf, pdf}.run().diagnostics), std::vector<std::string>{accepted});
    }

    // A page turned by /Rotate 90: reference and candidate are both drawn
    // turned, at the turned page's size.
    const std::string turned = throughTool(pdf, "qpdf --rotate=+90:1 in.pdf out.pdf");
    const auto turnedDocument = pdfmodel::Document::openBytes(turned);
    ASSERT_TRUE(turnedDocument);
    PDFCompressionOriginalPageSource turnedPages([&] { return turnedDocument.get(); });
    const auto reference = turnedPages.reference(0);
    ASSERT_TRUE(reference);
    // 1684 by 1190 is 842 by 595 doubled, with the long side across, so the reference has the size
    // after the turn.
    EXPECT_EQ(reference->image.width, 1684u);
    EXPECT_EQ(reference->image.height, 1190u);
    EXPECT_EQ((Validation{turned, testing::rewrittenByQpdf(turned, true)}.run()),
              (PDFCompressionPageValidationResult{Kind::accepted, {accepted}}));
    // The turned candidate is drawn into the upright reference's size, and
    // looks nothing like it.
    EXPECT_EQ((Validation{pdf, turned}.run().kind), Kind::rejected);
}

// One letter in about 10,000 differs, a similarity of about 1 - 1 / 10,000 = 0.9999. The page is
// refused all the same: text has to match, not merely come close.
TEST(PageValidator, RejectsADifferentTextWhateverItsSimilarity) {
    const std::string original = PDFWriter().textPage(denseText()).data();
    const std::string changed = PDFWriter().textPage(denseText('a')).data();
    const auto result = Validation{original, changed}.run();
    EXPECT_EQ(result.kind, Kind::rejected);
    ASSERT_EQ(result.diagnostics.size(), 1u);
    // Searching with rfind from position 0 tests for a prefix, so further digits and the other
    // scores may follow.
    EXPECT_EQ(result.diagnostics[0].rfind("page 1 text=0.9999", 0), 0u) << result.diagnostics[0];
}

TEST(PageValidator, RejectsAScanDownsampledTo36DpiInMaximumQuality) {
    const std::string scan = PDFWriter().scannedPage({"Rechnung", "Nr. 4711", "Betrag 99,00 EUR"}, 150).data();
    // With a threshold of 1.0 Ghostscript resamples gray images as soon as their resolution is
    // above the 36 dpi asked for.
    const std::string degraded = throughTool(
        scan,
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dDownsampleGrayImages=true "
        "-dGrayImageDownsampleType=/Average -dGrayImageResolution=36 -dGrayImageDownsampleThreshold=1.0 "
        "-sOutputFile=out.pdf in.pdf");
    const auto result = Validation{scan, degraded, PDFCompressionMode::maximumQuality,
                                   {PDFPageClassification::scan}}.run();
    EXPECT_EQ(result.kind, Kind::rejected);
    ASSERT_EQ(result.diagnostics.size(), 1u);
    const std::string& line = result.diagnostics[0];
    // Text and colour stay at 1.0 while luminance and edge fall below it, so the refusal comes
    // from the lost detail in the picture.
    EXPECT_EQ(line.rfind("page 1 text=1.0 luminance=0.", 0), 0u) << line;
    EXPECT_NE(line.find(" edge=0."), std::string::npos) << line;
    EXPECT_NE(line.find(" color=1.0"), std::string::npos) << line;
}

// Unavailable means that no comparison took place, which is kept apart from rejected. Each case
// stops at a different step, and its diagnostic names the page as index + 1.
TEST(PageValidator, PagesThatCannotBeComparedAreUnavailable) {
    const std::string pdf = PDFWriter().textLines({"eins"}).textLines({"zwei"}).data();
    const auto unavailable = [](const char* line) {
        return PDFCompressionPageValidationResult{Kind::unavailable, {line}};
    };
    using Class = PDFPageClassification;
    // The index equal to the analysed page count.
    EXPECT_EQ((Validation{pdf, pdf, PDFCompressionMode::automatic, {Class::digital, Class::digital}, 2}.run()),
              unavailable("page 3 unavailable"));
    // A negative index is reported the same way: -1 + 1 gives page 0.
    EXPECT_EQ((Validation{pdf, pdf, PDFCompressionMode::automatic, {Class::digital}, -1}.run()),
              unavailable("page 0 unavailable"));
    // A candidate with fewer pages.
    const std::string onePage = PDFWriter().textLines({"eins"}).data();
    // Original and analysis both have two pages here; only the candidate lacks the second.
    EXPECT_EQ((Validation{pdf, onePage, PDFCompressionMode::automatic, {Class::digital, Class::digital}, 1}.run()),
              unavailable("page 2 unavailable"));

    // A crop box of zero width cannot be rendered.
    testing::PDFFixtureBuilder builder;
    builder.addContentPage("", "<< >>", "/MediaBox [0 0 612 792] /CropBox [100 0 100 792]");
    const std::string zeroWidth = builder.bytes();
    // Both sides are the same file, so equal input does not help a page that cannot be drawn.
    EXPECT_EQ((Validation{zeroWidth, zeroWidth}.run()), unavailable("page 1 unavailable"));

    // Texts whose edit table would exceed the cell budget.
    std::vector<PlacedText> firstLetters;
    std::vector<PlacedText> lastLetters;
    // This gives 20 * 100 + 1 = 2001 letters a against 2000 letters z, so the edit table needs
    // over four million cells. The texts share no letter, so there is no common start or end to
    // leave out.
    for (int line = 0; line < 21; ++line) {
        firstLetters.push_back({36, 800.0 - 12 * line, 6, std::string(line == 20 ? 1 : 100, 'a')});
        if (line < 20) lastLetters.push_back({36, 800.0 - 12 * line, 6, std::string(100, 'z')});
    }
    EXPECT_EQ((Validation{PDFWriter().textPage(firstLetters).data(), PDFWriter().textPage(lastLetters).data()}.run()),
              unavailable("page 1 text metric budget failed"));

    // A candidate page the renderer fails on.
    int renders = 0;
    // This renderer stands in for drawing the candidate and returns no image. The counter shows
    // that a failed drawing is not tried again.
    Validation failing{pdf, pdf, PDFCompressionMode::automatic, {Class::digital}, 0,
                       [&](const poppler::page&, PDFSize) -> std::optional<RgbaImage> {
                           ++renders;
                           return std::nullopt;
                       }};
    EXPECT_EQ(failing.run(), unavailable("page 1 render failed"));
    EXPECT_EQ(renders, 1);
}

}  // namespace
}  // namespace media_compression
