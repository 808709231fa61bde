// The bounded preview traversal over exact one-page documents: what it
// charges, what it refuses, what it visits once, and the objects it never
// follows.
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_page_resource_resolver.hpp"
#include "media_compression/pdf_preview_resource_traversal.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {

// Failures name the case instead of its bytes.
inline void PrintTo(PDFPreviewSafetyError error, std::ostream* out) { *out << previewSafetyErrorName(error); }

namespace {

using media_compression::testing::PDFFixtureBuilder;
using Error = PDFPreviewSafetyError;
using Objects = std::function<void(PDFFixtureBuilder&)>;

// 256 MiB (256 x 1,048,576), the budget of a walk or row that names no other.
constexpr std::int64_t kBudget = 268'435'456;

std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t index = 0; index < times; ++index) out += text;
    return out;
}

// The entries "/K0 1 /K1 1 ..." of a dictionary of `count` entries.
std::string entries(std::size_t count) {
    // Each key carries its index, so no two collide and the dictionary really holds `count`
    // entries; a repeated key would count once.
    std::string out;
    for (std::size_t index = 0; index < count; ++index) out += "/K" + std::to_string(index) + " 1 ";
    return out;
}

// Objects numbered from 3 on, then one page.
std::string pdfOf(const Objects& objects, const std::string& content, const std::string& resources,
                  const std::string& pageEntries = "") {
    // The caller's objects go in before the content stream and the page. That order is what lets
    // the rows write "3 0 R" for the first object and "4 0 R" for the second as plain text.
    PDFFixtureBuilder builder;
    if (objects) objects(builder);
    const int contents = builder.addStreamWithLength("", content);
    builder.addPage("/MediaBox [0 0 612 792] /Resources " + resources + " /Contents " +
                    PDFFixtureBuilder::reference(contents) + " " + pageEntries);
    return builder.bytes();
}

// What a walk leaves behind. The counters are filled in after a refusal too, so they then show how
// far the traversal got.
struct PageWalk {
    std::optional<Error> error;
    std::int64_t decodedBytes = 0;
    std::int64_t nodes = 0;
    std::size_t completedContexts = 0;
};

// One page walked the way the preflight walks it.
PageWalk walk(const pdfmodel::Document& document, std::size_t index, PDFPreviewTraversalWork& work,
              std::int64_t budget = kBudget) {
    // The traversal is new for each call while `work` belongs to the caller: charges start from
    // zero on each page, but copies recorded in `work` carry over to later pages.
    PreviewResourceTraversal traversal(budget, work);
    PageWalk result;
    try {
        const auto& page = document.page(index);
        const auto resolution = PDFPageResourceResolver::resolve(page);
        std::optional<pdfmodel::PdfObj> resources;
        if (resolution.outcome == PDFPageResourceResolution::Outcome::found) resources = resolution.dictionary;
        // Without a resources dictionary the page object itself stands in as the second argument,
        // and the resource inspection below is skipped.
        const auto content = PDFContentStream::forPage(page, resources.value_or(page));
        // Page content comes first, then annotations, then resources. The first error ends the
        // walk, so this order decides which refusal a page with several problems reports.
        traversal.inspectContent(content);
        traversal.inspectAnnotations(page, content, resources);
        // Only preview safety errors become a result; a cancellation passes through to the caller.
        if (resources) traversal.inspect(*resources, content, 0);
    } catch (Error error) {
        result.error = error;
    }
    result.decodedBytes = traversal.decodedBytes;
    result.nodes = traversal.nodes;
    result.completedContexts = traversal.completed.size();
    return result;
}

// Opens the bytes and walks the first page with fresh work. If the document does not open, the
// returned default has no error set, so the EXPECT_NE above the return is what marks the failure.
PageWalk walk(const std::string& pdf, std::int64_t budget = kBudget) {
    const auto document = pdfmodel::Document::openBytes(pdf);
    EXPECT_NE(document, nullptr);
    if (!document) return {};
    PDFPreviewTraversalWork work;
    return walk(*document, 0, work, budget);
}

// A complete stream dictionary for addStream, with /Length taken from the content. The same
// content therefore has to be passed to addStream again, or the length would not match.
std::string form(const std::string& resources, const std::string& content) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] " + resources + " /Length " +
           std::to_string(content.size()) + " >>";
}

// `type` is a whole entry such as "/Type /Font" or nothing, while `subtype` is a bare name. The
// text fixes the object numbers: the font has to be object 3, since its own resources name it
// there, and the glyph stream object 4.
std::string type3Font(const std::string& type, const std::string& subtype) {
    return "<< " + type + " /Subtype /" + subtype +
           " /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << /a 4 0 R >> /FirstChar 97 /LastChar 97 "
           "/Widths [1] /Resources << /Font << /T 3 0 R >> >> >>";
}

// The stream is empty, so whatever is charged comes from the dictionary: 10,000 x 10,000 pixels at
// 4 bytes each make 400,000,000 bytes.
const std::string kImage10k = "<< /Type /XObject /Subtype /Image /Width 10000 /Height 10000 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceRGB /Length 0 >>";

// One page and its expected end. An unset `error` means that the walk has to finish.
struct Row {
    const char* name;
    Objects objects;
    std::string content;
    std::string resources;
    std::string pageEntries;
    std::optional<Error> error;
    // Rows that expect a refusal leave this at -1, because the count reached by then is not part
    // of the expectation.
    std::int64_t decodedBytes = -1;  // checked when not negative
    std::int64_t budget = kBudget;
};

TEST(PreviewResourceTraversal, ChargesOrRefusesEachPageByItsLimits) {
    // Form 3 names itself as /F and draws it, so following the Do would never end.
    const auto selfForm = [](PDFFixtureBuilder& b) {
        b.addStream(form("/Resources << /XObject << /F 3 0 R >> >>", "/F Do"), "/F Do");
    };
    // Adds the font as object 3 and its glyph as object 4, as type3Font requires. The glyph's 6
    // bytes, "0 0 d0", are the whole charge of the Type3 row, whose page content is empty.
    const auto fontWithGlyph = [](const std::string& type, const std::string& subtype) {
        return [type, subtype](PDFFixtureBuilder& b) {
            b.add(type3Font(type, subtype));
            b.addStreamWithLength("", "0 0 d0");
        };
    };
    const auto image = [](PDFFixtureBuilder& b) { b.addStream(kImage10k, ""); };
    // Object 3 points back to itself through `key`. The rows pass where that key is /Parent, /P or
    // /Pg, which are not followed, and are refused for /Next, which is.
    const auto loopVia = [](const std::string& key, const std::string& body) {
        return [key, body](PDFFixtureBuilder& b) { b.add("<< " + body + " /" + key + " 3 0 R >>"); };
    };
    // The space after \x01 ends the hex escape; without it the E of EI would be read as another
    // hex digit.
    const std::string inlineImage = "q BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI Q";
    // These annotations have no /AP and so nothing to charge: 1,024 of them pass with 0 bytes, and
    // one more is refused for the count.
    std::string annotations1024 = "/Annots [" + repeated("<< /Subtype /Text >> ", 1024) + "]";
    std::string annotations1025 = "/Annots [" + repeated("<< /Subtype /Text >> ", 1025) + "]";

    // Charges add up content and what it reaches. "/Im Do" is 6 bytes, so the drawn image needs
    // 400,000,006: a budget of exactly that passes and 400,000,005 is refused. The same image
    // costs nothing when no Do draws it, which leaves the 5 bytes of "0 0 m". 250,000 tokens of "0
    // " take 500,000 bytes, far below the budget, so the row with one more is refused for its
    // token count. The appearance form named by both /On and /Off is charged once, 5 bytes.
    const std::vector<Row> rows = {
        {"self-drawing form", selfForm, "/F Do", "<< /XObject << /F 3 0 R >> >>", "", Error::resourceTraversalLimit},
        {"Type3 font naming itself in its glyph resources", fontWithGlyph("/Type /Font", "Type3"), "", "<< /Font << /T 3 0 R >> >>", "", std::nullopt, 6},
        {"the same loop through a Type1 font", fontWithGlyph("/Type /Font", "Type1"), "", "<< /Font << /T 3 0 R >> >>", "", Error::resourceTraversalLimit},
        {"a font without /Type is no Type3 font", fontWithGlyph("", "Type3"), "", "<< /Font << /T 3 0 R >> >>", "", Error::resourceTraversalLimit},
        {"an image no Do draws is not charged", image, "0 0 m", "<< /XObject << /Im 3 0 R >> >>", "", std::nullopt, 5},
        {"the drawn 400 MB image exceeds 256 MiB", image, "/Im Do", "<< /XObject << /Im 3 0 R >> >>", "", Error::decodedResourceLimit},
        {"the drawn image within a budget of 400 MB", image, "/Im Do", "<< /XObject << /Im 3 0 R >> >>", "", std::nullopt, 400'000'006, 400'000'006},
        {"the drawn image one byte over that budget", image, "/Im Do", "<< /XObject << /Im 3 0 R >> >>", "", Error::decodedResourceLimit, -1, 400'000'005},
        {"250,000 tokens", nullptr, repeated("0 ", 250'000), "<< >>", "", std::nullopt, 500'000},
        {"250,001 tokens", nullptr, repeated("0 ", 250'001), "<< >>", "", Error::resourceTraversalLimit},
        {"an inline image", nullptr, inlineImage, "<< >>", "", Error::decodedResourceLimit},
        {"an unterminated string", nullptr, "(open", "<< >>", "", Error::resourceTraversalLimit},
        {"1,024 annotations", nullptr, "", "<< >>", annotations1024, std::nullopt, 0},
        {"1,025 annotations", nullptr, "", "<< >>", annotations1025, Error::resourceTraversalLimit},
        {"an annotation that is no dictionary", nullptr, "", "<< >>", "/Annots [1]", Error::resourceTraversalLimit},
        {"an appearance stream that is no form", [](PDFFixtureBuilder& b) { b.addStreamWithLength("/Subtype /Image", "ab"); }, "", "<< >>", "/Annots [<< /AP << /N 3 0 R >> >>]", Error::resourceTraversalLimit},
        {"an appearance form is charged", [](PDFFixtureBuilder& b) { b.addStream(form("", "0 0 m"), "0 0 m"); }, "", "<< >>", "/Annots [<< /AP << /N << /On 3 0 R /Off 3 0 R >> >> >>]", std::nullopt, 5},
        {"graphics state of 4,096 entries", nullptr, "", "<< /ExtGState << /G << " + entries(4'096) + ">> >> >>", "", std::nullopt, 0},
        {"graphics state of 4,097 entries", nullptr, "", "<< /ExtGState << /G << " + entries(4'097) + ">> >> >>", "", Error::resourceTraversalLimit},
        {"XObject dictionary of 4,097 entries", nullptr, "", "<< /XObject << " + entries(4'097) + ">> >>", "", Error::resourceTraversalLimit},
        {"an XObject without /Subtype", [](PDFFixtureBuilder& b) { b.addStreamWithLength("", ""); }, "/X Do", "<< /XObject << /X 3 0 R >> >>", "", Error::resourceTraversalLimit},
        {"Do without a name", nullptr, "1 Do", "<< /XObject << >> >>", "", Error::resourceTraversalLimit},
        {"graphics state loop via /Parent", loopVia("Parent", "/Type /ExtGState"), "", "<< /ExtGState << /G 3 0 R >> >>", "", std::nullopt, 0},
        {"pattern loop via /P", loopVia("P", "/PatternType 2"), "", "<< /Pattern << /P0 3 0 R >> >>", "", std::nullopt, 0},
        {"shading loop via /Pg", loopVia("Pg", "/ShadingType 2"), "", "<< /Shading << /S 3 0 R >> >>", "", std::nullopt, 0},
        {"colour space loop via /Parent", [](PDFFixtureBuilder& b) { b.add("[/Indexed << /Parent 3 0 R >> 0 <00>]"); }, "", "<< /ColorSpace << /C 3 0 R >> >>", "", std::nullopt, 0},
        {"property list loop via /P", loopVia("P", "/Type /OCG"), "", "<< /Properties << /MC 3 0 R >> >>", "", std::nullopt, 0},
        {"the same loop via another key", loopVia("Next", "/Type /ExtGState"), "", "<< /ExtGState << /G 3 0 R >> >>", "", Error::resourceTraversalLimit},
        {"a shading function stream is charged", [](PDFFixtureBuilder& b) { b.addStreamWithLength("/FunctionType 0 /Parent 3 0 R", "12345678"); }, "", "<< /Shading << /S << /Function 3 0 R >> >> >>", "", std::nullopt, 8},
        {"a tiling pattern with an inline image", [&](PDFFixtureBuilder& b) { b.addStreamWithLength("/PatternType 1", inlineImage); }, "", "<< /Pattern << /T 3 0 R >> >>", "", Error::decodedResourceLimit},
        {"a tiling pattern is charged", [](PDFFixtureBuilder& b) { b.addStreamWithLength("/PatternType 1", "0 0 1 1 re f"); }, "", "<< /Pattern << /T 3 0 R >> >>", "", std::nullopt, 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PageWalk result = walk(pdfOf(row.objects, row.content, row.resources, row.pageEntries), row.budget);
        EXPECT_EQ(result.error, row.error);
        // A negative value switches the check off; 0 is a real expectation, as in the rows whose
        // loops are not followed.
        if (row.decodedBytes >= 0) {
            EXPECT_EQ(result.decodedBytes, row.decodedBytes);
        }
    }
}

// A form without resources uses those of whatever draws it, so it has to be looked at again under
// another dictionary, but not under another name in the same one. The completed set holds one
// entry for each pair of form and resources.
TEST(PreviewResourceTraversal, VisitsAFormOncePerResourcesDictionary) {
    // Form 3 has no resources of its own; the page draws it under two names,
    // form 4 (with resources of its own) draws it once more.
    const auto objects = [](PDFFixtureBuilder& b) {
        b.addStream(form("", "0 0 m"), "0 0 m");
        b.addStream(form("/Resources << /XObject << /Inner 3 0 R >> >>", "/Inner Do"), "/Inner Do");
    };
    // The baseline: one name, one Do. The second page differs by another name for the same form,
    // and neither contexts nor nodes may grow from that.
    const PageWalk once = walk(pdfOf(objects, "/A Do", "<< /XObject << /A 3 0 R >> >>"));
    const PageWalk twice = walk(pdfOf(objects, "/A Do /B Do", "<< /XObject << /A 3 0 R /B 3 0 R >> >>"));
    ASSERT_EQ(once.error, std::nullopt);
    ASSERT_EQ(twice.error, std::nullopt);
    EXPECT_EQ(once.completedContexts, 1U);
    EXPECT_EQ(twice.completedContexts, 1U);
    EXPECT_EQ(twice.nodes, once.nodes);
    // The content "/A Do /B Do" is 11 bytes and form 3 adds 5 once, although it is drawn twice.
    EXPECT_EQ(twice.decodedBytes, 11 + 5);

    const PageWalk fromTwoDictionaries = walk(pdfOf(objects, "/A Do /Outer Do", "<< /XObject << /A 3 0 R /Outer 4 0 R >> >>"));
    ASSERT_EQ(fromTwoDictionaries.error, std::nullopt);
    EXPECT_EQ(fromTwoDictionaries.completedContexts, 3U);  // (3, page), (4, own), (3, form 4's)
    // Its content stream is still charged once on the page.
    EXPECT_EQ(fromTwoDictionaries.decodedBytes, 15 + 5 + 9);
}

// The estimate works from the dictionary alone; no stream is attached here.
TEST(PreviewResourceTraversal, EstimatesImagesFromTheirDictionary) {
    struct ImageRow {
        const char* dictionary;
        std::optional<std::int64_t> bytes;  // absent: decodedResourceLimit
    };
    // Pixels times bytes per pixel, where the latter is components times bits, rounded up to whole
    // bytes and at least 4. RGB at 12 bits is 36 bits, so 5 bytes, and 100 pixels give 500. Gray
    // at 16 bits needs 2 bytes and is raised to 4. An indexed or absent colour space counts as
    // four components, 8 bytes at 16 bits. Missing or zero bits still give the minimum, while 17
    // or the real number 8.0 is refused. 4294967296 squared overflows 64 bits; 3037000499 squared
    // just fits a signed 64-bit integer, but not once multiplied by 8.
    const std::vector<ImageRow> rows = {
        {"/Width 10000 /Height 10000 /BitsPerComponent 8 /ColorSpace /DeviceRGB", 400'000'000},
        {"/Width 10000 /Height 10000 /BitsPerComponent 16 /ColorSpace /DeviceRGB", 600'000'000},
        {"/Width 10 /Height 10 /BitsPerComponent 16 /ColorSpace /DeviceGray", 400},
        {"/Width 10 /Height 10 /BitsPerComponent 16 /ColorSpace /DeviceCMYK", 800},
        {"/Width 10 /Height 10 /BitsPerComponent 16 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>]", 800},
        {"/Width 10 /Height 10 /BitsPerComponent 16", 800},
        {"/Width 10 /Height 10 /BitsPerComponent 12 /ColorSpace /DeviceRGB", 500},
        {"/Width 10 /Height 10 /ColorSpace /DeviceGray", 400},
        {"/Width 10 /Height 10 /BitsPerComponent 0 /ColorSpace /DeviceGray", 400},
        {"/Width 10 /Height 10 /BitsPerComponent 17 /ColorSpace /DeviceGray", std::nullopt},
        {"/Width 10 /Height 10 /BitsPerComponent 8.0 /ColorSpace /DeviceGray", std::nullopt},
        {"/Width 0 /Height 10", std::nullopt},
        {"/Width 10.5 /Height 10", std::nullopt},
        {"/Height 10", std::nullopt},
        {"/Width 4294967296 /Height 4294967296", std::nullopt},
        {"/Width 3037000499 /Height 3037000499 /BitsPerComponent 16", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dictionary);
        const pdfmodel::PdfObj image(QPDFObjectHandle::parse(std::string("<< ") + row.dictionary + " >>"));
        // Stays empty when the estimate throws, so the comparison after the catch covers refusals
        // and sizes alike.
        std::optional<std::int64_t> bytes;
        try {
            bytes = AdditionalTraversal::imageDecodedBytes(image);
        } catch (Error error) {
            EXPECT_EQ(error, Error::decodedResourceLimit);
        }
        EXPECT_EQ(bytes, row.bytes);
    }
}

// The byte charge belongs to the page, the copy to the shared work: two pages with the same
// streams each pay in full, while the data is decoded and copied once.
TEST(PreviewResourceTraversal, AStreamSharedByTwoPagesIsCopiedOnceAndChargedOnEach) {
    // 10 MiB, or 10,485,760 zero bytes. Zero bytes are white space in PDF, so this content is
    // large without coming near the token limit.
    const std::size_t size = 10 * 1'048'576;
    PDFFixtureBuilder builder;
    const int shared = builder.addStreamWithLength("/Filter /FlateDecode", testing::flateCompressedZeros(size));
    // This stream has no filter: its 6 bytes are charged and copied but do not raise the decode
    // counter, which is why the count below is 1 and not 2.
    const int font = builder.addStreamWithLength("", "glyphs");
    for (int page = 0; page < 2; ++page)
        builder.addPage("/MediaBox [0 0 612 792] /Resources << /Font << /F << /Type /Font /FontFile " +
                        PDFFixtureBuilder::reference(font) + " >> >> >> /Contents " +
                        PDFFixtureBuilder::reference(shared));
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    ASSERT_NE(document, nullptr);
    // Shared by the three walks below; with new work for each, the second page would have to
    // decode the stream again.
    PDFPreviewTraversalWork work;
    // The counter runs on across tests, so differences are compared instead of its value.
    const auto decodesBefore = PDFBoundedStreamData::decodeCount();
    const PageWalk first = walk(*document, 0, work);
    const PageWalk second = walk(*document, 1, work);
    EXPECT_EQ(PDFBoundedStreamData::decodeCount() - decodesBefore, 1U);
    EXPECT_EQ(first.error, std::nullopt);
    EXPECT_EQ(second.error, std::nullopt);
    EXPECT_EQ(first.decodedBytes, static_cast<std::int64_t>(size) + 6);
    EXPECT_EQ(second.decodedBytes, static_cast<std::int64_t>(size) + 6);
    // 10,485,766 bytes after both pages, the same as one page's charge.
    EXPECT_EQ(work.copiedBytes, static_cast<std::int64_t>(size) + 6);
    // A later page with less budget than the known size is refused without a copy.
    const PageWalk tight = walk(*document, 1, work, static_cast<std::int64_t>(size) - 1);
    EXPECT_EQ(tight.error, Error::decodedResourceLimit);
    EXPECT_EQ(PDFBoundedStreamData::decodeCount() - decodesBefore, 1U);
}

// Cancellation normally leaves the traversal as its own exception type. Inside a tiling pattern's
// content check it turns into a refusal of that pattern, so callers there see a resource limit.
TEST(PreviewResourceTraversal, CancellationIsAnErrorOutsideContentChecksAndALimitInside) {
    PDFFixtureBuilder builder;
    const int pattern = builder.addStreamWithLength("/PatternType 1", "0 0 1 1 re f");
    builder.addContentPage("0 0 m", "<< /Pattern << /T " + PDFFixtureBuilder::reference(pattern) + " >> >>");
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    ASSERT_NE(document, nullptr);
    // The pattern is fetched by its number so that it can be handed to the traversal directly,
    // without going through the page's resources.
    const pdfmodel::PdfObj tiling(document->qpdf().getObject(pattern, 0));

    std::stop_source stop;
    stop.request_stop();
    // Stop is requested before the scope is opened, and the document was opened earlier, so the
    // calls from here on meet a token that is already cancelled.
    const support::CancellationScope scope(stop.get_token());
    PDFPreviewTraversalWork work;
    const auto content = PDFContentStream::forPage(document->page(0), {});
    PreviewResourceTraversal page(kBudget, work);
    EXPECT_THROW(page.inspectContent(content), support::CancellationError);
    EXPECT_THROW(PDFPreviewXObjectReferences::names(content), support::CancellationError);

    // inspect meets the cancellation before it reaches the pattern's content, so it still comes
    // out as a CancellationError.
    AdditionalTraversal job(kBudget, work, {}, 0);
    EXPECT_THROW(job.inspect(tiling, 0), support::CancellationError);
    // Met inside the tiling pattern's content check, it refuses the pattern.
    try {
        // A CancellationError here would not match the catch and would fail the test; ADD_FAILURE
        // covers the case where nothing is thrown.
        job.inspectStream(tiling, 0);
        ADD_FAILURE() << "no error";
    } catch (Error error) {
        EXPECT_EQ(error, Error::resourceTraversalLimit);
    }
}

}  // namespace
}  // namespace media_compression
