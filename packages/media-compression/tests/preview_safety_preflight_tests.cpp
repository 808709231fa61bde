// The preview safety preflight over documents made here: page counts,
// budgets, page boxes, the preview page, and the largest page's bytes.
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_preview_safety_preflight.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {

// Failures name the case instead of its bytes.
inline void PrintTo(PDFPreviewSafetyError error, std::ostream* out) { *out << previewSafetyErrorName(error); }

namespace {

using media_compression::testing::PDFFixtureBuilder;
using Error = PDFPreviewSafetyError;

constexpr std::int64_t kMiB = 1'048'576;
// Both the default budget of the rows and the highest one the preflight accepts: one byte more is
// refused even for a page that needs 5 bytes.
constexpr std::int64_t kMaximum = PDFPreviewSafetyPreflight::maximumDecodedResourceBytes;

// One page for each entry of `boxes`, with the 5 bytes "0 0 m" as content. That is the 5 in the
// results expected below.
std::string pagesWithBoxes(const std::vector<std::string>& boxes) {
    PDFFixtureBuilder builder;
    for (const auto& box : boxes) builder.addContentPage("0 0 m", "<< >>", box);
    return builder.bytes();
}

// These pages have no content to charge, so 2,048 of them pass even with a budget of 0.
std::string emptyPages(int count) {
    PDFFixtureBuilder builder;
    for (int page = 0; page < count; ++page) builder.addPage();
    return builder.bytes();
}

// Pages whose only content is `sizes[i]` spaces.
std::string pagesOfContent(const std::vector<std::int64_t>& sizes) {
    PDFFixtureBuilder builder;
    for (const auto size : sizes) builder.addContentPage(std::string(static_cast<std::size_t>(size), ' '));
    return builder.bytes();
}

// Runs the qpdf command line tool, which has to be installed where the tests run. The paths are
// quoted because the command goes through a shell.
std::string encrypted(const std::string& pdf) {
    support::testing::TemporaryFolder folder;
    support::testing::writeFile(folder / "in.pdf", pdf);
    support::testing::commandOutput("qpdf --encrypt '' owner 256 -- " + support::testing::shellQuoted(folder / "in.pdf") +
                                    " " + support::testing::shellQuoted(folder / "out.pdf"));
    return support::testing::readFile(folder / "out.pdf");
}

// One of the two is set: a result when the preflight passes, an error when it refuses.
struct Outcome {
    std::optional<PDFPreviewSafetyResult> result;
    std::optional<Error> error;
};

// Turns a refusal into a value so that rows can compare both sides. Other exceptions, cancellation
// among them, are not caught.
Outcome inspected(const std::string& pdf, std::int64_t budget, std::optional<std::int64_t> index = std::nullopt) {
    try {
        return {PDFPreviewSafetyPreflight::inspect(pdf, budget, index), std::nullopt};
    } catch (Error error) {
        return {std::nullopt, error};
    }
}

// A result is the page count and the bytes of the largest page inspected. The budget applies to
// each page by itself, not to their sum.
TEST(PreviewSafetyPreflight, PassesOrNamesTheLimitThatWasHit) {
    const std::string onePage = pagesWithBoxes({"/MediaBox [0 0 612 792]"});
    const std::string fivePages = pagesWithBoxes(std::vector<std::string>(5, "/MediaBox [0 0 612 792]"));
    const std::string threeAndSeven = pagesOfContent({3 * kMiB, 7 * kMiB});
    struct Row {
        const char* name;
        std::string pdf;
        std::int64_t budget;
        std::optional<std::int64_t> index;
        std::optional<PDFPreviewSafetyResult> result;
        std::optional<Error> error;
    };
    // The 3 and 7 MiB pages fit a budget of 7 MiB, since the larger one counts and not the total
    // of 10; the result is 7 x 1,048,576 = 7,340,032. With 5 MiB the second page is refused,
    // unless index 0 limits the traversal to the first. Pages have an area limit, 4,096 x 4,096 =
    // 16,777,216 square points, which half a point more exceeds. Width has a limit of its own:
    // 20,001 x 10 is a small area and still refused.
    const std::vector<Row> rows = {
        {"zero bytes", "", kMaximum, std::nullopt, std::nullopt, Error::invalidPDF},
        {"not a PDF", "%PDF-1.7 nothing", kMaximum, std::nullopt, std::nullopt, Error::invalidPDF},
        {"encrypted", encrypted(onePage), kMaximum, std::nullopt, std::nullopt, Error::invalidPDF},
        {"2,048 pages", emptyPages(2'048), 0, std::nullopt, PDFPreviewSafetyResult{2'048, 0}, std::nullopt},
        {"2,049 pages", emptyPages(2'049), kMaximum, std::nullopt, std::nullopt, Error::pageCountLimit},
        {"budget 268,435,456", onePage, kMaximum, std::nullopt, PDFPreviewSafetyResult{1, 5}, std::nullopt},
        {"budget 268,435,457", onePage, kMaximum + 1, std::nullopt, std::nullopt, Error::decodedResourceLimit},
        {"budget -1", onePage, -1, std::nullopt, std::nullopt, Error::decodedResourceLimit},
        {"20,000 x 20,000 points", pagesWithBoxes({"/MediaBox [0 0 20000 20000]"}), kMaximum, std::nullopt, std::nullopt, Error::pageGeometryLimit},
        {"20,001 points wide", pagesWithBoxes({"/MediaBox [0 0 20001 10]"}), kMaximum, std::nullopt, std::nullopt, Error::pageGeometryLimit},
        {"4,096 x 4,096 points", pagesWithBoxes({"/MediaBox [0 0 4096 4096]"}), kMaximum, std::nullopt, PDFPreviewSafetyResult{1, 5}, std::nullopt},
        {"4,096 x 4,096.5 points", pagesWithBoxes({"/MediaBox [0 0 4096 4096.5]"}), kMaximum, std::nullopt, std::nullopt, Error::pageGeometryLimit},
        {"reversed corners", pagesWithBoxes({"/MediaBox [612 792 0 0]"}), kMaximum, std::nullopt, PDFPreviewSafetyResult{1, 5}, std::nullopt},
        {"crop box of zero width", pagesWithBoxes({"/MediaBox [0 0 612 792] /CropBox [10 0 10 792]"}), kMaximum, std::nullopt, std::nullopt, Error::pageGeometryLimit},
        {"crop box outside the media box", pagesWithBoxes({"/MediaBox [0 0 612 792] /CropBox [700 0 800 792]"}), kMaximum, std::nullopt, std::nullopt, Error::pageGeometryLimit},
        {"media box of zero height", pagesWithBoxes({"/MediaBox [0 0 612 0]"}), kMaximum, std::nullopt, std::nullopt, Error::pageGeometryLimit},
        {"preview index 5 of 5 pages", fivePages, kMaximum, 5, std::nullopt, Error::invalidPDF},
        {"preview index -1", fivePages, kMaximum, -1, std::nullopt, Error::invalidPDF},
        {"preview index 4 of 5 pages", fivePages, kMaximum, 4, PDFPreviewSafetyResult{5, 5}, std::nullopt},
        {"3 and 7 MiB within 7 MiB", threeAndSeven, 7 * kMiB, std::nullopt, PDFPreviewSafetyResult{2, 7'340'032}, std::nullopt},
        {"3 and 7 MiB within 256 MiB", threeAndSeven, kMaximum, std::nullopt, PDFPreviewSafetyResult{2, 7'340'032}, std::nullopt},
        {"3 and 7 MiB within 5 MiB", threeAndSeven, 5 * kMiB, std::nullopt, std::nullopt, Error::decodedResourceLimit},
        {"only page 1 within 5 MiB", threeAndSeven, 5 * kMiB, 0, PDFPreviewSafetyResult{2, 3 * kMiB}, std::nullopt},
        {"resources that are no dictionary", [] {
             // The resources are the number 7, a case the box and size helpers cannot build; the
             // lambda is called on the spot to give the row its bytes.
             PDFFixtureBuilder builder;
             builder.addContentPage("0 0 m", "7");
             return builder.bytes();
         }(), kMaximum, std::nullopt, std::nullopt, Error::resourceTraversalLimit},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both halves are compared, so a row that expects an error also fails if a result comes
        // back.
        const Outcome outcome = inspected(row.pdf, row.budget, row.index);
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.error, row.error);
    }
}

TEST(PreviewSafetyPreflight, ChecksEveryPagesBoxesButTraversesOnlyThePreviewPage) {
    // Page 1's Flate content shows by the decode counter whether it was read.
    PDFFixtureBuilder builder;
    // Compressed on purpose: a stream without a filter would not move the decode counter.
    const int content = builder.addStreamWithLength("/Filter /FlateDecode", testing::flateCompressed("0 0 m"));
    // Three pages share one content stream, and the last has a box of zero height. It comes last
    // so that the earlier pages are handled before it ends the run.
    for (const auto* box : {"/MediaBox [0 0 612 792]", "/MediaBox [0 0 612 792]", "/MediaBox [0 0 612 0]"})
        builder.addPage(std::string(box) + " /Contents " + PDFFixtureBuilder::reference(content));
    const std::string pdf = builder.bytes();

    auto before = PDFBoundedStreamData::decodeCount();
    // Index 0 limits the traversal to the first page, yet the third page's box is still checked
    // and refuses the document.
    EXPECT_EQ(inspected(pdf, kMaximum, 0).error, Error::pageGeometryLimit);
    // The single decode shows that the first page's content was read before the third page's box
    // was reached.
    EXPECT_EQ(PDFBoundedStreamData::decodeCount() - before, 1U);

    // Taken again, since the counter has moved on from the first inspection.
    before = PDFBoundedStreamData::decodeCount();
    EXPECT_EQ(inspected(pdf, kMaximum).error, Error::pageGeometryLimit);
    EXPECT_EQ(PDFBoundedStreamData::decodeCount() - before, 1U);  // shared by pages 1 and 2, copied once

    // With a budget of 0 the first page's 5 bytes are already too many, so the byte limit is
    // reported before the bad box of the third page.
    EXPECT_EQ(inspected(pdf, 0, 0).error, Error::decodedResourceLimit);
}

// Cancellation has to come out as its own exception and not as one of the preview safety errors,
// or a cancelled job would look like a refused document.
TEST(PreviewSafetyPreflight, ACancelledTaskRaisesCancellation) {
    std::stop_source stop;
    stop.request_stop();
    const support::CancellationScope scope(stop.get_token());
    EXPECT_THROW(PDFPreviewSafetyPreflight::inspect(pagesWithBoxes({"/MediaBox [0 0 612 792]"}), kMaximum),
                 support::CancellationError);
}

}  // namespace
}  // namespace media_compression
