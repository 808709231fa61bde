// The semantic inventory's grammar and budgets over small documents, run
// under a German numeric locale (as in the application, which sets the
// process locale from the environment): one table of value texts, the
// number normalisations, the budget edges and the memo protocol.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/cancellation.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using Failure = SemanticPDFInventory::Failure;

// Pages 3, 4 and 5; the second and third share the StructParents number 7.
// `bodies` are objects 6, 7, ...
std::string documentWith(const std::vector<std::string>& bodies) {
    PDFFixtureBuilder builder;
    // Number 1 belongs to one page and 7 to two, so that a foreign page dictionary can be matched
    // by /StructParents in the first case and has to fall back to its signature in the second.
    builder.addPage("/MediaBox [0 0 612 792] /StructParents 1");
    builder.addPage("/MediaBox [0 0 612 792] /StructParents 7");
    builder.addPage("/MediaBox [0 0 612 792] /StructParents 7");
    for (const auto& body : bodies) builder.add(body);
    return builder.bytes();
}

// The text of object `number`, or "limit <context>" / "unknown".
std::string textOf(const pdfmodel::Document& document, int number,
                   PDFCompressionCancellationContext cancellation = PDFCompressionCancellationContext::disabled()) {
    // A new inventory per call, so no memo or stream digest from an earlier call is used; the
    // stream test at the end relies on this for its second decode.
    SemanticPDFInventory inventory(document, std::move(cancellation));
    inventory.reset(SemanticPDFInventory::Budget::standard);
    const pdfmodel::PdfObj object(document.qpdf().getObjectByID(number, 0));
    try {
        return inventory.semanticValue(object, 0);
    } catch (const Failure& failure) {
        if (failure.failureCase() == Failure::Case::unknown) return "unknown";
        return "limit " + inventory.limitContext().value_or("(no context)");
    }
}

std::string textOfFirstExtra(const std::string& body) {
    const auto document = pdfmodel::Document::openBytes(documentWith({body}));
    if (!document) return "document cannot be opened";
    // Three pages take objects 3 to 5, so the first body is 6; the rows that write 6 0 R refer to
    // themselves.
    return textOf(*document, 6);
}

std::string repeated(const std::string& item, int count) {
    std::string text;
    for (int index = 0; index < count; ++index) text += item + " ";
    return text;
}

TEST(SemanticInventory, GivesEachValueItsCanonicalText) {
    const media_compression::testing::GermanNumericLocale german;
    struct Row {
        const char* what;
        std::string body;
        std::string expected;
    };
    // Numbers are rounded to thousandths and a negative zero loses its sign: 1234.5678 gives
    // r:1234.568 and -0.0001 gives r:0.0. The string FEFF00DC is UTF-16 with a byte order mark and
    // comes out as the UTF-8 bytes C3 9C. An array whose elements include another array or a plain
    // dictionary is put in brackets itself, so [[1 2] [3]] differs from a flat list; a page counts
    // as a single value and needs none. A foreign page is written as page:0 when one page has its
    // StructParents number, otherwise by its entries without /Type.
    const std::vector<Row> rows = {
        {"numbers in thousandths", "[612 612.0004 -0.0001 1234.5678 0.5 -3.25]",
         "r:612.0,r:612.0,r:0.0,r:1234.568,r:0.5,r:-3.25"},
        {"booleans, null and strings", "[true false null (Rechnung) <FEFF00DC>]", "b:1,b:0,null,s:Rechnung,s:\xC3\x9C"},
        {"subset prefixes dropped", "[/ABCDEF+Helvetica /QWERTZ+Helvetica /Helvetica]",
         "n:Helvetica,n:Helvetica,n:Helvetica"},
        {"a bare prefix of seven bytes stays", "/ABCDEF+", "n:ABCDEF+"},
        {"a prefix with a small letter stays", "/ABCdEF+Helvetica", "n:ABCdEF+Helvetica"},
        {"a prefix without its plus stays", "/ABCDEFGHelvetica", "n:ABCDEFGHelvetica"},
        {"entries sorted", "<< /Type /Annot /Subtype /Link >>", "Subtype=n:Link,Type=n:Annot"},
        {"entries in another order", "<< /Subtype /Link /Type /Annot >>", "Subtype=n:Link,Type=n:Annot"},
        {"a nested dictionary in braces", "<< /A << /C 1 /B [1 2] >> >>", "A={B=r:1.0,r:2.0,C=r:1.0}"},
        {"a nested array in brackets, and the array around it", "[0 0 1 [3 2]]",
         "[r:0.0,r:0.0,r:1.0,[r:3.0,r:2.0]]"},
        {"arrays of arrays", "[[1 2] [3]]", "[[r:1.0,r:2.0],[r:3.0]]"},
        {"a dictionary in an array", "[1 << /B 2 >>]", "[r:1.0,{B=r:2.0}]"},
        {"a page in an array stays one value", "[3 0 R 1]", "page:0,r:1.0"},
        {"a null entry", "<< /A null >>", "A=null"},
        {"an empty array", "[]", ""},
        {"pages by index", "[3 0 R 5 0 R 4 0 R]", "page:0,page:2,page:1"},
        {"a foreign page by its signature",
         "<< /Type /Page /Rotate 90 /MediaBox [0 0 612 792] >>",
         "page-signature:{MediaBox=r:0.0,r:0.0,r:612.0,r:792.0,Rotate=r:90.0}"},
        {"a foreign page with a StructParents number of one page", "<< /Type /Page /StructParents 1 >>", "page:0"},
        {"a foreign page with a StructParents number two pages share", "<< /Type /Page /StructParents 7 >>",
         "page-signature:{StructParents=r:7.0}"},
        {"a StructParents number without /Type /Page", "<< /StructParents 1 >>", "StructParents=r:1.0"},
        {"a dictionary that contains itself", "<< /Self 6 0 R >>", "limit cycle:semantic@"},
        {"a cycle through an array", "[1 << /Back 6 0 R >>]", "limit cycle:semantic@"},
    };
    for (const auto& row : rows) EXPECT_EQ(textOfFirstExtra(row.body), row.expected) << row.what;
}

TEST(SemanticInventory, AValueOutsideTheGrammarIsUnknown) {
    const auto document = pdfmodel::Document::openBytes(documentWith({}));
    ASSERT_TRUE(document);
    // qpdf reads what it cannot parse in a file as null, so the values
    // outside the grammar are made here: an operator of a content stream,
    // and a handle that names no object at all.
    const std::vector<std::pair<const char*, QPDFObjectHandle>> rows = {
        {"an operator in an array",
         QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{QPDFObjectHandle::newInteger(1),
                                                                  QPDFObjectHandle::newOperator("Tj")})},
        {"an operator under a key", QPDFObjectHandle::parse("<< /A 1 >>")},
        {"an element that names no object",
         QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{QPDFObjectHandle::newNull(), QPDFObjectHandle()})},
    };
    for (const auto& [what, value] : rows) {
        QPDFObjectHandle handle = value;
        // The dictionary row starts as ordinary parsed text and gets its operator here. Row values
        // are const in the loop, so the key is set through a copy; a copied handle still refers to
        // the same dictionary.
        if (handle.isDictionary()) handle.replaceKey("/B", QPDFObjectHandle::newOperator("Tj"));
        SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
        inventory.reset(SemanticPDFInventory::Budget::standard);
        try {
            const std::string text = inventory.semanticValue(pdfmodel::PdfObj(handle), 0);
            // Without this a value that wrongly gets a text would pass, since the expectation sits
            // in the handler.
            ADD_FAILURE() << what << " gave " << text;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.failureCase(), Failure::Case::unknown) << what;
        }
    }
}

TEST(SemanticInventory, RoundsNumbersAsTheAnnotationKeysAsk) {
    const media_compression::testing::GermanNumericLocale german;
    struct Row {
        double value;
        const char* key;
        std::string expected;
    };
    // Rect rounds to hundredths, half away from zero, and keeps the sign of a negative zero.
    // QuadPoints go down to a multiple of 1/500: 0.1234 * 500 = 61.7, floor 61, gives 0.122, and
    // -0.0001 * 500 = -0.05, floor -1, gives -0.002. Border rounds to thousandths without a
    // negative zero.
    const std::vector<Row> rows = {
        {-0.0001, "Rect", "r:-0.0"},     {-0.0001, "Border", "r:0.0"},   {612.004, "Rect", "r:612.0"},
        {0.125, "Rect", "r:0.13"},       {-0.125, "Rect", "r:-0.13"},    {0.1234, "QuadPoints", "r:0.122"},
        {-0.0001, "QuadPoints", "r:-0.002"}, {0, "QuadPoints", "r:0.0"}, {1234.5678, "Border", "r:1234.568"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(annotationReal(row.value, row.key), row.expected) << row.value << " under " << row.key;

    EXPECT_EQ(PDFAnnotationCoordinate::quadPoint(0.1234), 0.122);
    EXPECT_EQ(PDFAnnotationCoordinate::quadPoint(-0.0001), -0.002);
    // -0.0 compares equal to 0, so the sign bit has to be asked for directly.
    EXPECT_FALSE(std::signbit(PDFAnnotationCoordinate::quadPoint(-0.0)));
    EXPECT_EQ(PDFAnnotationCoordinate::quadPoint(0), 0);
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(PDFAnnotationCoordinate::quadPoint(infinity), infinity);

    // Values just below a grid point, by arithmetic noise, land on it; the
    // floor alone would put them one step lower.
    for (const int n : {61, 306000, 1, -7}) {
        const double gridPoint = n / 500.0;
        // Steps down one double at a time from the grid point until the product with 500 falls
        // below n, which gives the nearest value that a plain floor would misplace.
        double below = gridPoint;
        while (below * 500 >= n) below = std::nextafter(below, -infinity);
        const double scaled = below * 500;
        // Makes sure that the value is off by noise alone: the distance to n may be at most two
        // steps between neighbouring doubles at that size. Otherwise the next line would ask for
        // the correction of a real difference.
        ASSERT_LE(n - scaled, 2 * (std::nextafter(std::fabs(scaled), infinity) - std::fabs(scaled))) << n;
        EXPECT_EQ(PDFAnnotationCoordinate::quadPoint(below), gridPoint) << n;
        // Shows that the case does arise: for n = 61 the floor alone gives 60 / 500 = 0.12 instead
        // of 0.122.
        EXPECT_EQ(std::floor(scaled) / 500, (n - 1) / 500.0) << n;
    }
    // Further below than the noise is the lower grid point.
    EXPECT_EQ(PDFAnnotationCoordinate::quadPoint(61 / 500.0 - 1e-9), 60 / 500.0);
}

TEST(SemanticInventory, StopsAtItsBudgets) {
    const media_compression::testing::GermanNumericLocale german;
    struct Row {
        const char* what;
        std::vector<std::string> bodies;
        std::string expected;
    };
    auto nested = [](int levels) { return std::string(static_cast<std::size_t>(levels), '[') + "1" +
                                          std::string(static_cast<std::size_t>(levels), ']'); };
    const std::string hundred(100, 'A');
    // An empty expectation means that some text must come out, whichever it is. The bytes row has
    // 4,001 nodes, below the node bound, so the bytes run out first: 2,570 * 102 = 262,140 still
    // fits and 2,571 * 102 = 262,242 does not.
    const std::vector<Row> rows = {
        // The array and its elements: 1 + 4,095 nodes pass, 1 + 4,096 fail.
        {"4,096 nodes", {"[" + repeated("1", 4095) + "]"}, ""},
        {"4,097 nodes", {"[" + repeated("1", 4096) + "]"}, "limit nodes=4097"},
        // A dictionary reached again costs only the node of its reference:
        // the array, 4,094 references and one build of the dictionary.
        {"4,096 nodes through the memo", {"[" + repeated("7 0 R", 4094) + "]", "<< >>"}, ""},
        {"4,097 nodes through the memo", {"[" + repeated("7 0 R", 4095) + "]", "<< >>"}, "limit nodes=4097"},
        // The innermost 1 of 32 arrays sits at depth 32.
        {"depth 32", {nested(32)}, ""},
        {"depth 33", {nested(33)}, "limit depth=33"},
        // Texts of 102 bytes ("n:" and 100): the 2,571st passes 262,144.
        {"bytes", {"[" + repeated("/" + hundred, 4000) + "]"}, "limit bytes=262242"},
    };
    for (const auto& row : rows) {
        const auto document = pdfmodel::Document::openBytes(documentWith(row.bodies));
        ASSERT_TRUE(document) << row.what;
        const std::string text = textOf(*document, 6);
        if (row.expected.empty())
            EXPECT_FALSE(text.starts_with("limit") || text == "unknown") << row.what << ": " << text;
        else
            EXPECT_EQ(text, row.expected) << row.what;
    }
}

TEST(SemanticInventory, EveryOperationStartsAfreshAndCancellationStopsIt) {
    const media_compression::testing::GermanNumericLocale german;
    // One walk takes 3,001 nodes, the array and its elements, so one fits the standard budget of
    // 4,096 and two do not.
    const auto document = pdfmodel::Document::openBytes(documentWith({"[" + repeated("1", 3000) + "]"}));
    ASSERT_TRUE(document);
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    const pdfmodel::PdfObj array(document->qpdf().getObjectByID(6, 0));
    inventory.reset(SemanticPDFInventory::Budget::standard);
    EXPECT_NO_THROW(inventory.semanticValue(array, 0));
    // Without a reset the second walk would pass 4,096 nodes.
    EXPECT_THROW(inventory.semanticValue(array, 0), Failure);
    EXPECT_EQ(inventory.limitContext(), "nodes=4097");
    inventory.reset(SemanticPDFInventory::Budget::standard);
    EXPECT_FALSE(inventory.limitContext());
    EXPECT_NO_THROW(inventory.semanticValue(array, 0));
    // Three walks without a reset in between add up to 9,003 nodes, beyond the standard budget but
    // far within the large one.
    inventory.reset(SemanticPDFInventory::Budget::large);
    for (int pass = 0; pass < 3; ++pass) EXPECT_NO_THROW(inventory.semanticValue(array, 0));

    // A walk that fails leaves no dictionary behind as "being built": the
    // same walk fails the same way again instead of seeing a cycle.
    const auto deep = pdfmodel::Document::openBytes(
        documentWith({"<< /Deep " + std::string(40, '[') + std::string(40, ']') + " >>"}));
    ASSERT_TRUE(deep);
    SemanticPDFInventory walker(*deep, PDFCompressionCancellationContext::disabled());
    const pdfmodel::PdfObj dictionary(deep->qpdf().getObjectByID(6, 0));
    // One reset serves both passes, because a reset between them could clear a leftover mark and
    // hide it. A dictionary still marked as being built would report a cycle on the second pass
    // instead of depth=33.
    walker.reset(SemanticPDFInventory::Budget::large);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_THROW(walker.semanticValue(dictionary, 0), Failure);
        EXPECT_EQ(walker.limitContext(), "depth=33");
    }

    // The callback answers true from the start, so the walk ends in a CancellationError rather
    // than in a limit.
    SemanticPDFInventory cancelled(*document, PDFCompressionCancellationContext([] { return true; }));
    cancelled.reset(SemanticPDFInventory::Budget::standard);
    EXPECT_THROW(cancelled.semanticValue(array, 0), support::CancellationError);
}

// Decoded once however often it is reached: a stream that thousands of
// appearance states share would otherwise be inflated and hashed each time.
TEST(SemanticInventory, ReadsAStreamOnceHoweverOftenItIsReached) {
    const media_compression::testing::GermanNumericLocale german;
    const std::string content = "BT /F1 12 Tf (Rechnung) Tj ET\n";
    PDFFixtureBuilder builder;
    builder.addPage();
    // The entries are passed without brackets or /Length here, unlike addStream, which is given
    // the whole dictionary.
    const int stream = builder.addStreamWithLength("/Filter /FlateDecode /Marker 1",
                                                   media_compression::testing::flateCompressed(content));
    const int holder = builder.add("[" + PDFFixtureBuilder::reference(stream) + " " +
                                   PDFFixtureBuilder::reference(stream) + "]");
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    ASSERT_TRUE(document);
    const pdfmodel::PdfObj object(document->qpdf().getObjectByID(holder, 0));
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    // The counter belongs to the class, not to an inventory, so it may already be nonzero from
    // other tests in the process; the checks compare differences.
    const auto before = PDFBoundedStreamData::decodeCount();
    inventory.reset(SemanticPDFInventory::Budget::standard);
    const std::string text = inventory.semanticValue(object, 0);
    EXPECT_EQ(PDFBoundedStreamData::decodeCount() - before, 1u);
    const std::string one = "stream:Marker=r:1.0:" + support::sha256Hex(content);
    // The array holds the same reference twice and both places get the full text; the shared
    // decode does not shorten it.
    EXPECT_EQ(text, one + "," + one);
    // A later operation of the same inventory reuses the digest too; the
    // inventory of another document decodes its own.
    inventory.reset(SemanticPDFInventory::Budget::standard);
    EXPECT_EQ(inventory.semanticValue(object, 0), text);
    // Still 1: a reset starts the budget afresh but does not discard stream digests.
    EXPECT_EQ(PDFBoundedStreamData::decodeCount() - before, 1u);
    // textOf builds a second inventory over the same document, and that one decodes the stream
    // itself, which brings the difference to 2.
    EXPECT_EQ(textOf(*document, holder), text);
    EXPECT_EQ(PDFBoundedStreamData::decodeCount() - before, 2u);
}

}  // namespace
}  // namespace media_compression
