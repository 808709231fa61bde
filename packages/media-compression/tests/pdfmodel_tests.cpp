// The PDF object facade over qpdf and poppler, each case a small document
// that shows one way a direct use of the libraries goes wrong.
#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression/pdfmodel/pdf_number_text.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression::pdfmodel {
namespace {

using media_compression::testing::PDFFixtureBuilder;

// Opens a one-page document with extra catalog entries. The big integer has to be added first,
// since callers refer to it as 3 0 R; object 2 is the page tree. The result is null if the
// document cannot be opened, so callers assert it before use.
std::unique_ptr<Document> openWithCatalogEntries(const std::string& entries) {
    PDFFixtureBuilder builder;
    builder.add("99999999999999999999");  // object 3: an integer beyond 64 bits
    builder.addPage();
    builder.setCatalogEntries(entries);
    return Document::openBytes(builder.bytes());
}

// PDF gives an entry with a null value the same meaning as a missing one, and a library may hide
// it. The facade keeps the two apart: rawEntries lists Author with type null and has finds it,
// while Subject, which was never written, is not found.
TEST(PdfModel, NullValuedEntriesAreEnumeratedAndFound) {
    PDFFixtureBuilder builder;
    builder.addPage();
    builder.setInfo("<< /Title (Rechnung) /Author null >>");
    const auto document = Document::openBytes(builder.bytes());
    ASSERT_TRUE(document);
    const auto info = document->trailer().get("Info");
    ASSERT_TRUE(info);
    const auto entries = rawEntries(*info);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].first, "Author");  // sorted by key
    EXPECT_EQ((*entries)[0].second.type(), PdfType::null);
    EXPECT_EQ((*entries)[1].first, "Title");
    EXPECT_EQ((*entries)[1].second.text(), "Rechnung");
    ASSERT_TRUE(info->has("Author"));
    EXPECT_FALSE(info->has("Subject"));
}

TEST(PdfModel, RealsReadAndWriteWithAPointUnderAGermanLocale) {
    const auto document = openWithCatalogEntries("/Half 0.5");
    ASSERT_TRUE(document);
    // From here to the end of the test the decimal separator is a comma. A conversion that follows
    // the locale would stop at the point in 0.5 and read 0, or write 0,5.
    media_compression::testing::GermanNumericLocale german;
    const auto half = document->catalog().get("Half");
    ASSERT_TRUE(half);
    EXPECT_EQ(half->real(), 0.5);
    EXPECT_EQ(half->number(), 0.5);
    EXPECT_EQ(numberText(*half->real()), "0.5");
}

// number takes integers and reals alike, while integer and real each accept only their own kind. A
// value that does not fit is an empty optional, not a rounded or cut one.
TEST(PdfModel, NumbersReadBackAsTheFileSpellsThem) {
    const auto document =
        openWithCatalogEntries("/A +.5 /B -.5 /C 5. /D 12 /E -0.0 /F 3 0 R /G 9223372036854775807");
    ASSERT_TRUE(document);
    const PdfObj catalog = document->catalog();
    struct Case {
        const char* key;
        std::optional<double> number;
    };
    const Case cases[] = {{"A", 0.5}, {"B", -0.5}, {"C", 5.0}, {"D", 12.0}, {"E", -0.0}, {"F", std::nullopt}};
    for (const auto& [key, expected] : cases) {
        const auto value = catalog.get(key);
        // The entry itself must exist even where no number is expected: F is found, but its value
        // cannot be read as one.
        ASSERT_TRUE(value) << key;
        EXPECT_EQ(value->number(), expected) << key;
    }
    EXPECT_FALSE(catalog.get("F")->integer()) << "an integer beyond 64 bits cannot be read";
    // This is 2^63 - 1, the largest signed 64-bit integer, and must come back exactly. Going
    // through a double would round it to 2^63.
    EXPECT_EQ(catalog.get("G")->integer(), 9223372036854775807LL);
    EXPECT_FALSE(catalog.get("D")->real()) << "an integer is no real";
    EXPECT_FALSE(catalog.get("D")->name());
}

TEST(PdfModel, NumberTexts) {
    // Fixed notation from 1e-4 up to 2^53, with ".0" after a whole number;
    // shortest digits with an exponent of at least two digits outside.
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5"}, {612, "612.0"}, {-3, "-3.0"}, {0.1, "0.1"}, {1e300, "1e+300"}, {-0.0, "-0.0"},
        {0.0, "0.0"}, {1.0, "1.0"}, {0.9990234375, "0.9990234375"}, {1.0 / 3.0, "0.3333333333333333"},
        {0.0001, "0.0001"}, {-0.0001, "-0.0001"}, {0.00001, "1e-05"}, {0.000123, "0.000123"},
        {0.0000123, "1.23e-05"}, {5e-324, "5e-324"},
        {9007199254740991.0, "9007199254740991.0"}, {9007199254740992.0, "9.007199254740992e+15"},
        {1e16, "1e+16"}, {-1e16, "-1e+16"}, {123456789012345.6, "123456789012345.6"},
        {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"}};
    // The pairs sit on both sides of each limit: 0.0001 stays fixed but 0.00001 becomes 1e-05, and
    // 2^53 - 1 keeps its digits while 2^53 gets an exponent.
    for (const auto& [value, text] : cases) EXPECT_EQ(numberText(value), text) << text;
    // The parser takes PDF number syntax only, which has no exponent, hexadecimal form or decimal
    // comma. Text that strtod would accept, such as 1e5, inf or a leading space, is refused as
    // well.
    for (const char* bad : {"", "+", "++1", "1,5", "0x10", "inf", "nan", "1e5", " 1"})
        EXPECT_FALSE(parsePDFReal(bad)) << bad;
}

// When qpdf lists the pages itself, it replaces a repeated page with a copy, which adds an object
// and gives the second place another identity. The facade must show the same object at both
// indices.
TEST(PdfModel, APageListedTwiceIsOnePageObjectTwiceAndTheDocumentStaysUnchanged) {
    PDFFixtureBuilder builder;
    const int page = builder.addPage();
    builder.setKids("[" + PDFFixtureBuilder::reference(page) + " " + PDFFixtureBuilder::reference(page) + "]", 2);
    const auto document = Document::openBytes(builder.bytes());
    ASSERT_TRUE(document);
    // Counted before the first page access, so that the comparison below would notice an object
    // added by it.
    const std::size_t objects = document->objectCount();
    ASSERT_EQ(document->pageCount(), 2u);
    EXPECT_EQ(objectIdentity(document->page(0)), objectIdentity(document->page(1)));
    // Two empty identities would compare equal too, so the equality above proves something only
    // together with this check.
    EXPECT_TRUE(objectIdentity(document->page(0)).has_value());
    EXPECT_EQ(document->objectCount(), objects);
    EXPECT_EQ(document->page(0).referenceText(), std::to_string(page) + " 0");
}

// Each get may return a new handle, so identity must depend on the object behind it. A direct
// dictionary asked for twice keeps one identity, and Ref and Pages share one because both lead to
// object 2.
TEST(PdfModel, IdentityKeysDirectDictionariesAndReferences) {
    const auto document = openWithCatalogEntries("/Direct << /A 1 >> /Ref 2 0 R");
    ASSERT_TRUE(document);
    const PdfObj catalog = document->catalog();
    EXPECT_EQ(objectIdentity(*catalog.get("Direct")), objectIdentity(*catalog.get("Direct")));
    EXPECT_EQ(objectIdentity(*catalog.get("Ref")), objectIdentity(*catalog.get("Pages")));
    EXPECT_NE(objectIdentity(*catalog.get("Direct")), objectIdentity(*catalog.get("Pages")));
}

TEST(PdfModel, PopplerAndThePageWalkDisagreeingMakesTheDocumentUnreadable) {
    PDFFixtureBuilder builder;
    const int first = builder.addPage();
    const int second = builder.addPage();
    // /Count claims a third page that the tree does not hold.
    builder.setKids("[" + PDFFixtureBuilder::reference(first) + " " + PDFFixtureBuilder::reference(second) + "]", 3);
    // A page number that means different things to the two libraries could pair the wrong pages,
    // so opening fails as a whole.
    EXPECT_FALSE(Document::openBytes(builder.bytes()));
}

TEST(PdfModel, OpensPathsDescriptorPathsAndRewrites) {
    support::testing::TemporaryFolder folder;
    PDFFixtureBuilder builder;
    builder.addContentPage("0 0 m 10 10 l S");
    builder.addPage("/MediaBox [0 0 595 842] /Rotate 90");
    const std::string path = folder / "two pages.pdf";
    // The same two pages are read once without and once with object streams, and each way of
    // opening must give the same answers.
    for (const bool objectStreams : {false, true}) {
        support::testing::writeFile(path, media_compression::testing::rewrittenByQpdf(builder.bytes(), objectStreams));
        const auto byPath = Document::open(path);
        ASSERT_TRUE(byPath);
        EXPECT_EQ(byPath->pageCount(), 2u);
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        const auto byDescriptor = Document::open("/dev/fd/" + std::to_string(descriptor));
        ::close(descriptor);
        ASSERT_TRUE(byDescriptor);
        // The descriptor is already closed at this point, so reading page objects must not depend
        // on the caller keeping it open.
        EXPECT_EQ(byDescriptor->page(1).get("Rotate")->integer(), 90);
        const auto objectsOnly = Document::openObjects(path);
        ASSERT_TRUE(objectsOnly);
        EXPECT_EQ(objectsOnly->pageCount(), 2u);
        EXPECT_EQ(objectsOnly->page(1).get("Rotate")->integer(), 90);
        // openObjects serves pages and their entries without poppler. Asking for the poppler side
        // is then a programming error and throws, unlike a file that cannot be opened.
        EXPECT_THROW(objectsOnly->poppler(), std::logic_error) << "poppler was never loaded";
    }
    // Files that cannot be opened give a null document and no exception, from a path, a folder or
    // plain bytes.
    EXPECT_FALSE(Document::open(folder.path())) << "a folder";
    EXPECT_FALSE(Document::open(folder / "missing.pdf"));
    EXPECT_FALSE(Document::openObjects(folder.path())) << "a folder";
    EXPECT_FALSE(Document::openObjects(folder / "missing.pdf"));
    EXPECT_FALSE(Document::openBytes("not a PDF at all"));
}

// A typed read of another type gives an empty optional, so a caller can tell a wrong type from a
// real 0 or an empty text. Names come back without their slash.
TEST(PdfModel, ValuesOfAnotherTypeAreUnreadableNotZero) {
    const auto document = openWithCatalogEntries("/Name /Sig /Text (abc) /Array [1 /X] /Flag true");
    ASSERT_TRUE(document);
    const PdfObj catalog = document->catalog();
    EXPECT_EQ(catalog.get("Name")->name(), "Sig");
    EXPECT_FALSE(catalog.get("Name")->integer());
    EXPECT_FALSE(catalog.get("Text")->name());
    EXPECT_EQ(catalog.get("Text")->stringBytes(), "abc");
    EXPECT_EQ(catalog.get("Array")->arraySize(), 2u);
    EXPECT_EQ(catalog.get("Array")->at(1)->name(), "X");
    // The array has two elements, so index 2 is just past the end and yields nothing. A key lookup
    // on an array does the same.
    EXPECT_FALSE(catalog.get("Array")->at(2));
    EXPECT_FALSE(catalog.get("Array")->get("Type"));
    EXPECT_EQ(catalog.get("Flag")->boolean(), true);
}

}  // namespace
}  // namespace media_compression::pdfmodel
