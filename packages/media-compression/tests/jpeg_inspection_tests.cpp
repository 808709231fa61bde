// JPEG evidence over documents written byte for byte and read by qpdf: which
// image streams count as checked JPEGs or as lossless, how placements merge,
// how the read budget is spent, and that any bound leaves no evidence at all.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "jpeg_fixtures.hpp"
#include "media_compression/pdf_jpeg_inspection.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using media_compression::testing::flateCompressed;
using media_compression::testing::jpegFile;
using media_compression::testing::readJPEG;
using pdfmodel::PdfObj;

const std::string kGreyJPEG = jpegFile({});  // 24 x 16
// These entries agree with the 24 by 16 grey JPEG above in size, depth and colour space. A row
// that appends or changes one entry therefore tests that entry alone.
const std::string kImage = "/Type /XObject /Subtype /Image /Width 24 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceGray";
const std::string kDCT = kImage + " /Filter /DCTDecode";

// A document with one page and the given objects, numbered from 5 on
// (object 3 is a soft mask any image may name, object 4 the page).
class ImageDocument {
public:
    int addStream(const std::string& entries, const std::string& data) {
        return builder_.addStreamWithLength(entries, data);
    }
    // Takes the whole dictionary, "<< >>" included, so a row can leave out /Length or give a wrong
    // one. addStream takes bare entries and has the true length added.
    int addExactStream(const std::string& dictionary, const std::string& data) {
        return builder_.addStream(dictionary, data);
    }
    // The order of these two calls fixes the object numbers: the mask must come before the page
    // for "/SMask 3 0 R" in the rows below to reach it, and the first stream a test adds then
    // becomes object 5.
    ImageDocument() {
        builder_.addStreamWithLength("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                     "/ColorSpace /DeviceGray",
                                     "m");
        builder_.addPage();
    }
    // ASSERT_TRUE can only leave a function that returns void, and it leaves just this one.
    // Callers wrap the call in ASSERT_NO_FATAL_FAILURE so that the test itself stops before
    // object() dereferences a null document.
    void open() {
        bytes_ = builder_.bytes();
        document_ = pdfmodel::Document::openBytes(bytes_);
        ASSERT_TRUE(document_);
    }
    PdfObj object(int number) const { return PdfObj(document_->qpdf().getObjectByID(number, 0)); }
    // Stays 0 until open() has filled the bytes, and an inspection given 0 source bytes yields no
    // evidence, so tests must call open() first.
    std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

private:
    PDFFixtureBuilder builder_;
    // Declared before the document, so it is destroyed after it: the bytes the document was opened
    // from last as long as the document does.
    std::string bytes_;
    std::unique_ptr<pdfmodel::Document> document_;
};

// The evidence key, object number and generation as text, for example "5 0". Keys sort as text,
// which puts "10 0" before "5 0".
std::string identity(int number) { return std::to_string(number) + " 0"; }

// Dereferences the parsed header without a check, so the shared JPEG must be one that readJPEG
// accepts. The expected evidence carries that header together with the given DPI.
PDFJPEGImageEvidence greyJPEGEvidence(double dpi) { return PDFJPEGImageEvidence::jpeg(*readJPEG(kGreyJPEG), dpi); }

TEST(JPEGInspection, ClassifiesEachImageStream) {
    const std::string jpegLength = std::to_string(kGreyJPEG.size());
    // One byte per sample: 24 * 16 = 384 bytes, exactly what the uncompressed grey image needs.
    const std::string pixels(24 * 16, '\x80');
    const std::optional<PDFJPEGImageEvidence> none;
    const auto lossless = PDFJPEGImageEvidence::lossless();
    struct Case {
        const char* what;
        std::string entries;  // with the true /Length added, unless `exactDictionary`
        std::string data;
        // Empty stands for a placement that is not upright. Flate data still counts as lossless
        // then, but a JPEG gets no evidence.
        std::optional<double> dpi;
        std::optional<PDFJPEGImageEvidence> expected;
        bool exactDictionary = false;
    };
    // Only a filter written as a plain name counts, in its full or abbreviated form; an array
    // holding the same single name gives nothing. A JPEG must also match its dictionary in width,
    // height and depth, carry no Decode, DecodeParms, SMask or Mask, and have a finite DPI above
    // zero. In the end marker row, adding the character '\0' really appends a zero byte, which
    // adding the literal "\0" would not do. The short /Length row cuts 40 bytes off the number but
    // leaves the data whole.
    const Case cases[] = {
        {"no filter", kImage, pixels, 72, lossless},
        {"Flate", kImage + " /Filter /FlateDecode", flateCompressed(pixels), 72, lossless},
        {"Flate abbreviated", kImage + " /Filter /Fl", flateCompressed(pixels), 72, lossless},
        {"Flate without a placement upright", kImage + " /Filter /FlateDecode", flateCompressed(pixels), std::nullopt,
         lossless},
        {"DCT", kDCT, kGreyJPEG, 150, greyJPEGEvidence(150)},
        {"DCT abbreviated", kImage + " /Filter /DCT", kGreyJPEG, 150, greyJPEGEvidence(150)},
        {"JPX", kImage + " /Filter /JPXDecode", kGreyJPEG, 150, none},
        {"CCITT", kImage + " /Filter /CCITTFaxDecode", pixels, 150, none},
        {"a filter array of DCT alone", kImage + " /Filter [/DCTDecode]", kGreyJPEG, 150, none},
        {"a filter array of Flate alone", kImage + " /Filter [/FlateDecode]", flateCompressed(pixels), 150, none},
        {"external data (F), Flate", kImage + " /Filter /FlateDecode /F (pixels.bin)", flateCompressed(pixels), 72, none},
        {"external data (F), DCT", kDCT + " /F (picture.jpg)", kGreyJPEG, 150, none},
        {"external filter (FFilter)", kDCT + " /FFilter /DCTDecode", kGreyJPEG, 150, none},
        {"external parameters (FDecodeParms)", kImage + " /FDecodeParms << >>", pixels, 72, none},
        {"width differs from the frame",
         "/Type /XObject /Subtype /Image /Width 25 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceGray "
         "/Filter /DCTDecode",
         kGreyJPEG, 150, none},
        {"height differs from the frame",
         "/Type /XObject /Subtype /Image /Width 24 /Height 15 /BitsPerComponent 8 /ColorSpace /DeviceGray "
         "/Filter /DCTDecode",
         kGreyJPEG, 150, none},
        {"BitsPerComponent 1",
         "/Type /XObject /Subtype /Image /Width 24 /Height 16 /BitsPerComponent 1 /ColorSpace /DeviceGray "
         "/Filter /DCTDecode",
         kGreyJPEG, 150, none},
        {"Decode", kDCT + " /Decode [1 0]", kGreyJPEG, 150, none},
        {"DecodeParms", kDCT + " /DecodeParms << /ColorTransform 0 >>", kGreyJPEG, 150, none},
        {"SMask", kDCT + " /SMask 3 0 R", kGreyJPEG, 150, none},
        {"Mask", kDCT + " /Mask [0 10]", kGreyJPEG, 150, none},
        {"placed only rotated", kDCT, kGreyJPEG, std::nullopt, none},
        {"DPI 0", kDCT, kGreyJPEG, 0.0, none},
        {"DPI infinite", kDCT, kGreyJPEG, std::numeric_limits<double>::infinity(), none},
        {"DPI not a number", kDCT, kGreyJPEG, std::numeric_limits<double>::quiet_NaN(), none},
        {"a byte after the end marker", kDCT, kGreyJPEG + '\0', 150, none},
        {"/Length as written", "<< " + kDCT + " /Length " + jpegLength + " >>", kGreyJPEG, 150, greyJPEGEvidence(150),
         true},
        {"/Length short of the data (qpdf repairs it)",
         "<< " + kDCT + " /Length " + std::to_string(kGreyJPEG.size() - 40) + " >>", kGreyJPEG, 150, none, true},
        {"no /Length", "<< " + kDCT + " >>", kGreyJPEG, 150, none, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // A new document for each row keeps a damaged or repaired stream from affecting the next
        // row.
        ImageDocument document;
        const int image = row.exactDictionary ? document.addExactStream(row.entries, row.data)
                                              : document.addStream(row.entries, row.data);
        ASSERT_NO_FATAL_FAILURE(document.open());
        PDFJPEGInspection inspection(document.size());
        inspection.registerStream(document.object(image), identity(image), row.dpi);
        const auto evidence = inspection.inspect();
        if (row.expected) {
            // Must be an ASSERT: at() below would throw on a missing key, and an extra entry would
            // otherwise go unnoticed.
            ASSERT_EQ(evidence.size(), 1u);
            EXPECT_EQ(evidence.at(identity(image)), *row.expected);
        } else {
            EXPECT_TRUE(evidence.empty());
        }
    }
}

TEST(JPEGInspection, PlacementsMergeToTheHighestUprightDPI) {
    ImageDocument document;
    const int image = document.addStream(kDCT, kGreyJPEG);
    ASSERT_NO_FATAL_FAILURE(document.open());
    struct Case {
        std::vector<std::optional<double>> placements;
        std::optional<double> expectedDPI;  // none: no evidence
    };
    // Each pair appears in both orders to show that the order of registration does not matter.
    // With 150 and 300 the result is 300; one placement that is not upright removes the evidence
    // even beside an upright one at 300.
    const Case cases[] = {
        {{150, 300}, 300},
        {{300, 150}, 300},
        {{std::nullopt, 300}, std::nullopt},
        {{300, std::nullopt}, std::nullopt},
    };
    for (const auto& row : cases) {
        PDFJPEGInspection inspection(document.size());
        // Registering the same identity again adds a placement to the stream already known, not a
        // second stream.
        for (const auto dpi : row.placements) inspection.registerStream(document.object(image), identity(image), dpi);
        const auto evidence = inspection.inspect();
        if (row.expectedDPI) {
            EXPECT_EQ(evidence, (std::map<std::string, PDFJPEGImageEvidence>{
                                    {identity(image), greyJPEGEvidence(*row.expectedDPI)}}));
        } else {
            EXPECT_TRUE(evidence.empty());
        }
    }
}

// Images 5 (rotated only, free), 6 (damaged, charged), 7 to 10 (good) and
// 11 (lossless), visited in the order of their identity texts: "10 0",
// "11 0", "5 0", ..., "9 0".
TEST(JPEGInspection, TheReadBudgetAdmitsFourMiBOfSourcePerDocument) {
    ImageDocument document;
    std::vector<int> images;
    images.push_back(document.addStream(kDCT, kGreyJPEG));
    images.push_back(document.addStream(kDCT, kGreyJPEG + '\0'));
    for (int i = 0; i < 4; ++i) images.push_back(document.addStream(kDCT, kGreyJPEG));
    images.push_back(document.addStream(kImage, std::string(24 * 16, '\x10')));
    // The rows below name images by these numbers, so the test stops here if the builder ever
    // numbers its objects differently.
    ASSERT_EQ(images.front(), 5);
    ASSERT_EQ(images.back(), 11);
    ASSERT_NO_FATAL_FAILURE(document.open());

    struct Case {
        // The size the inspection is told, not the real size of the document. One small document
        // can so stand in for sources of any size.
        std::int64_t sourceBytes;
        std::vector<int> jpegs;  // every other image but 11 has no entry
        bool empty = false;
    };
    // The budget is 4,194,304 bytes, and each JPEG read costs the whole source size. Five reads of
    // 838,860 bytes make 4,194,300 and fit: 10, 6, 7, 8 and 9. Five of 838,861 make 4,194,305, so
    // 9, visited last, is left out. Images 5 and 11 must cost nothing, or 9 would be missing from
    // the second row too. A source of 1,048,576 bytes allows exactly four reads; one byte more, or
    // a size of 0, gives no evidence at all.
    const Case cases[] = {
        {1, {10, 7, 8, 9}},
        {838860, {10, 7, 8, 9}},  // five images fit
        {838861, {10, 7, 8}},     // four: the damaged one took its share
        {1048576, {10, 7, 8}},
        {0, {}, true},
        {1048577, {}, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.sourceBytes);
        PDFJPEGInspection inspection(row.sourceBytes);
        for (const int image : images)
            inspection.registerStream(document.object(image), identity(image),
                                      image == 5 ? std::nullopt : std::optional<double>(200));
        std::map<std::string, PDFJPEGImageEvidence> expected;
        if (!row.empty) {
            // Running out of budget drops only the JPEGs that were not read; the lossless entry
            // stays. In the rows marked empty it is gone as well.
            expected.emplace(identity(11), PDFJPEGImageEvidence::lossless());
            for (const int image : row.jpegs) expected.emplace(identity(image), greyJPEGEvidence(200));
        }
        EXPECT_EQ(inspection.inspect(), expected);
    }
}

TEST(JPEGInspection, AnyBoundHitLeavesNoEvidence) {
    ImageDocument document;
    std::vector<int> images;
    // Two more than the 64 streams an inspection accepts, so that image 64 exists in the document
    // but is not registered with the first inspection.
    for (int i = 0; i < 66; ++i) images.push_back(document.addStream(kImage, std::string(24 * 16, '\x20')));
    ASSERT_NO_FATAL_FAILURE(document.open());
    const auto registerImages = [&](PDFJPEGInspection& inspection, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            inspection.registerStream(document.object(images[i]), identity(images[i]), 72);
    };

    PDFJPEGInspection sixtyFour(document.size());
    registerImages(sixtyFour, 64);
    // If repeated placements were counted, this second round would bring the count to 128 and set
    // the limit.
    registerImages(sixtyFour, 64);  // placed again: no new stream
    EXPECT_FALSE(sixtyFour.limited);
    EXPECT_EQ(sixtyFour.inspect().size(), 64u);
    // The lookup goes by stream dictionary, so it can tell a registered image from one that merely
    // sits in the same document.
    EXPECT_TRUE(sixtyFour.inspected(*document.object(images[0]).streamDictionary()));
    EXPECT_FALSE(sixtyFour.inspected(*document.object(images[64]).streamDictionary()));

    PDFJPEGInspection sixtyFive(document.size());
    registerImages(sixtyFive, 65);
    EXPECT_TRUE(sixtyFive.limited);
    // The 65th stream does more than go missing itself: the 64 accepted before it lose their
    // evidence too, and inspected() denies even the first one.
    EXPECT_TRUE(sixtyFive.inspect().empty());
    EXPECT_FALSE(sixtyFive.inspected(*document.object(images[0]).streamDictionary()));

    // The scans also record form dictionaries: with 255 of them one image
    // fits, a second one does not.
    for (const std::size_t forms : {std::size_t{255}, std::size_t{254}}) {
        PDFJPEGInspection inspection(document.size());
        // Small made-up values stand in for form dictionaries. They must differ from each other,
        // since a set would count a repeated one once. Forms and images share a bound of 256: 254
        // + 2 just reaches it, 255 + 2 passes it.
        for (std::uintptr_t form = 1; form <= forms; ++form) inspection.inspectedGraphics.insert(form);
        registerImages(inspection, 2);
        EXPECT_EQ(inspection.limited, forms == 255) << forms;
        EXPECT_EQ(inspection.inspect().size(), forms == 255 ? 0u : 2u) << forms;
    }
}

TEST(JPEGInspection, ACancelledTaskStopsTheInspection) {
    ImageDocument document;
    const int image = document.addStream(kDCT, kGreyJPEG);
    ASSERT_NO_FATAL_FAILURE(document.open());
    PDFJPEGInspection inspection(document.size());
    inspection.registerStream(document.object(image), identity(image), 150);
    std::stop_source task;
    // Stopping before inspect() starts makes the outcome independent of timing. The scope below is
    // what hands the token to the inspection, which takes no such argument.
    task.request_stop();
    support::CancellationScope scope(task.get_token());
    EXPECT_THROW(inspection.inspect(), support::CancellationError);
}

}  // namespace
}  // namespace media_compression
