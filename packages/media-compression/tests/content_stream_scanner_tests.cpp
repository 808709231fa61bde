// The page scanner over exact content streams: painted area and clips,
// images and their resolution, forms, and every bound that sets a flag
// instead of failing. The same table runs again under a German locale.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_content_stream_scanner.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;

// Builds small PDFs in memory, opens them again as documents and checks what the scanner reports
// about the first page. scanned() does the building and the inspection for nearly all tests; the
// operator event test drives the scanner state directly, and the last test needs no PDF at all.
// The table from cases() runs through runTable() twice, once plainly and once under a German
// locale. Expected painted areas are written as square units over the area of the 200 by 200 page,
// so 1 means a fully painted page.
constexpr double kPageArea = 200.0 * 200.0;

// Object 3: an image of 300 × 150 pixels.
const char* const kImage = "/Type /XObject /Subtype /Image /Width 300 /Height 150 /BitsPerComponent 8 "
                           "/ColorSpace /DeviceGray";

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int index = 0; index < times; ++index) out += text;
    return out;
}

// The input of one scan. Resource strings and fixtures name objects by fixed numbers such as 3 0
// R, so the order in which the objects callback adds them is part of the test.
struct Scan {
    using Objects = std::function<void(PDFFixtureBuilder&)>;
    // The defaults let a table row stop after the content: no resources, and bounds equal to the
    // usual /MediaBox.
    Scan(Objects objects_, std::string content_, std::string resources_ = "<< >>", Rect bounds_ = {0, 0, 200, 200},
         std::string pageEntries_ = "")
        : objects(std::move(objects_)),
          content(std::move(content_)),
          resources(std::move(resources_)),
          bounds(bounds_),
          pageEntries(std::move(pageEntries_)) {}

    Objects objects;  // numbered from 3 on
    std::string content;
    std::string resources;
    // Handed to the scanner separately from the page's /MediaBox, which is how the zero area row
    // gets a rectangle without width on a page that is otherwise normal.
    Rect bounds;
    std::string pageEntries;  // in place of the content page's usual entries
};

// Builds the PDF, opens it and inspects page 0. A given inspection is filled along the way and can
// be read after the call.
PDFContentStreamInventory scanned(const Scan& scan, PDFJPEGInspection* inspection = nullptr,
                                  const PDFCompressionCancellationContext& cancellation =
                                      PDFCompressionCancellationContext::disabled()) {
    PDFFixtureBuilder builder;
    // Runs before the page is added, so that these objects get the numbers the resource strings
    // expect. Rows with {} hold an empty function, which would throw if called.
    if (scan.objects) scan.objects(builder);
    if (scan.pageEntries.empty()) {
        builder.addContentPage(scan.content, scan.resources, "/MediaBox [0 0 200 200]");
    } else {
        // The page is put together by hand here, and scan.resources is not used: whatever the page
        // should have must stand in pageEntries.
        const int contents = builder.addStreamWithLength("", scan.content);
        builder.addPage(scan.pageEntries + " /Contents " + PDFFixtureBuilder::reference(contents));
    }
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    EXPECT_TRUE(document);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a document that does not
    // open is reported above and an empty inventory goes back.
    if (!document) return {};
    return PDFContentStreamInventory::inspect(document->page(0), scan.bounds, 1, cancellation, inspection);
}

// The data is a single byte whatever size the entries declare, so the expected results rest on the
// dictionary alone.
void addImageWith(PDFFixtureBuilder& builder, const std::string& entries) {
    builder.addStreamWithLength(entries, "\x80");
}

void addImage(PDFFixtureBuilder& builder) { addImageWith(builder, kImage); }

// Holds only if the image is the first object added, as addImage does when it is the whole
// callback.
const std::string kImageResources = "<< /XObject << /Im1 3 0 R >> >>";

// The defaults describe a scan that found nothing and met no bound, so a row can say {} for that,
// or {2} for two images and no flag.
struct Expected {
    Expected(std::size_t images_ = 0, bool wasLimited_ = false, bool scanClassificationWasLimited_ = false,
             double ratio_ = 0)
        : images(images_),
          wasLimited(wasLimited_),
          scanClassificationWasLimited(scanClassificationWasLimited_),
          ratio(ratio_) {}

    std::size_t images;
    // Set when content was skipped or refused, such as an unknown XObject or a wrong operand
    // count. Each row that expects it also expects a ratio of 0, even where a fill follows.
    bool wasLimited;
    // Set apart from wasLimited: a clip that is no upright rectangle sets this flag alone, while
    // the images and the rest of the content are still scanned in full.
    bool scanClassificationWasLimited;
    double ratio;
};

struct Case {
    // Added to each failure message, since all rows share the same assertions in one loop.
    const char* what;
    Scan scan;
    Expected expected;
};

std::vector<Case> cases() {
    // Object 3 is the image and objects 4 to 73 are 70 forms, each drawing the image and then the
    // next form. The page draws form 4, and 63 images are expected, so forms 4 to 66 count and the
    // chain is cut after them with wasLimited set.
    const auto nestedForms = [](PDFFixtureBuilder& builder) {
        // Comes first so that the image is object 3, which each form names.
        addImage(builder);
        for (int form = 4; form < 4 + 70; ++form) {
            // The last form, object 73, gets no reference, as no object 74 from this chain exists.
            const std::string next = form + 1 < 4 + 70 ? " /Fm " + std::to_string(form + 1) + " 0 R" : "";
            // Form 4 already names object 5, which is added in the next round; PDF references may
            // point forward.
            builder.addStreamWithLength("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << "
                                        "/Im 3 0 R" + next + " >> >>",
                                        "/Im Do /Fm Do");
        }
    };
    // Paths of single points measure 0.5 more than the distance between their outermost points:
    // the curve runs from 10 to 40.5 and from 10 to 40, which gives 31.0 by 30.5. Rectangles from
    // re get no such addition, so a 50 by 50 clip leaves 2500. A fill outside the clip still uses
    // one of 512 slots: after 512 of them the page-wide fill is lost and the ratio stays 0, after
    // 511 it counts. The operator bound is 100,000; text, colour and shading operators beyond it
    // set no flag.
    return {
        {"a stroked line paints 100.5 by 0.5", {{}, "0 0 m 100 0 l S"}, {0, false, false, 100.5 * 0.5 / kPageArea}},
        {"a curve's points each paint", {{}, "10 10 m 20 20 30 30 40.5 40 c S"}, {0, false, false, 31.0 * 30.5 / kPageArea}},
        {"a filled rectangle of zero width", {{}, "0 0 0 100 re f"}, {}},
        {"a rectangle clip ended by n", {{}, "10 10 50 50 re W n 0 0 200 200 re f"}, {0, false, false, 2500 / kPageArea}},
        {"a clip of m and l segments", {{}, "0 0 m 50 0 l 50 50 l W n 0 0 200 200 re f"},
         {0, false, true, 50.5 * 50.5 / kPageArea}},
        {"W n without a path nulls the clip until Q", {{}, "q W n 0 0 10 10 re f Q 0 0 20 20 re f"},
         {0, false, true, 400 / kPageArea}},
        {"a rotated rectangle as a clip", {{}, "q 0 1 -1 0 0 0 cm 0 0 50 50 re W n Q"}, {0, false, true, 0}},
        {"a rotated rectangle filled without a clip", {{}, "q 0 1 -1 0 100 0 cm 0 0 50 50 re f Q"},
         {0, false, false, 2500 / kPageArea}},
        {"512 fills outside the clip fill every slot",
         {{}, "q 0 0 10 10 re W n " + repeated("50 50 10 10 re f ", 512) + "Q 0 0 200 200 re f"},
         {0, false, true, 0}},
        {"511 fills outside the clip leave a slot",
         {{}, "q 0 0 10 10 re W n " + repeated("50 50 10 10 re f ", 511) + "Q 0 0 200 200 re f"},
         {0, false, false, 1}},
        {"two overlapping fills covering the page", {{}, "0 0 150 200 re f 50 0 150 200 re f"}, {0, false, false, 1}},
        {"a fill larger than the page", {{}, "-10 -10 300.5 300.5 re f"}, {0, false, false, 1}},
        {"a page of zero area", {{}, "0 0 200 200 re f", "<< >>", Rect{0, 0, 0, 200}}, {}},
        {"Q without q", {{}, "Q"}, {0, true, false, 0}},
        {"q without Q", {{}, "q q 0 0 10 10 re f"}, {0, false, false, 100 / kPageArea}},
        {"cm with five numbers", {{}, "1 0 0 1 0 cm"}, {0, true, false, 0}},
        {"re with a name among its operands", {{}, "0 0 /X 10 re f"}, {0, true, false, 0}},
        {"an image drawn twice", {addImage, "q 72 0 0 72 0 0 cm /Im1 Do Q /Im1 Do", kImageResources}, {2}},
        {"a self-drawing form is scanned once",
         {[](PDFFixtureBuilder& builder) {
              // The form is object 3 and lists itself as /Fm. The inner drawing is passed over
              // without a flag, and the 10 by 10 fill after it still counts, once, for 100 square
              // units.
              builder.addStreamWithLength("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Fm 3 0 R >> >>",
                                          "/Fm Do 0 0 10 10 re f");
          },
          "/Fm Do", "<< /XObject << /Fm 3 0 R >> >>"},
         {0, false, false, 100 / kPageArea}},
        {"a form's /BBox is not applied",
         {[](PDFFixtureBuilder& builder) {
              // The fill is 200 by 200 under a /BBox of 1 by 1, and the expected ratio of 1 shows
              // that the box cuts nothing away.
              builder.addStreamWithLength("/Subtype /Form /BBox [0 0 1 1]", "0 0 200 200 re f");
          },
          "/Fm Do", "<< /XObject << /Fm 3 0 R >> >>"},
         {0, false, false, 1}},
        {"a form's /Matrix comes before the drawing matrix",
         {[](PDFFixtureBuilder& builder) {
              // The form's matrix doubles the 10 by 10 square to 20 by 20, and the page's cm then
              // moves it to 50, 50, still inside the page: 400 square units.
              builder.addStreamWithLength("/Subtype /Form /BBox [0 0 1 1] /Matrix [2 0 0 2 0 0]", "0 0 10 10 re f");
          },
          "1 0 0 1 50 50 cm /Fm Do", "<< /XObject << /Fm 3 0 R >> >>"},
         {0, false, false, 400 / kPageArea}},
        {"70 nested forms", {nestedForms, "/Fm Do", "<< /XObject << /Fm 4 0 R >> >>"}, {63, true, false, 0}},
        {"a missing XObject name", {{}, "/Nothing Do"}, {0, true, false, 0}},
        {"an XObject without /Subtype",
         {[](PDFFixtureBuilder& builder) { builder.addStreamWithLength("/Type /XObject", "x"); }, "/X Do",
          "<< /XObject << /X 3 0 R >> >>"},
         {0, true, false, 0}},
        {"a PostScript XObject is ignored",
         {[](PDFFixtureBuilder& builder) { builder.addStreamWithLength("/Subtype /PS", "showpage"); }, "/P Do",
          "<< /XObject << /P 3 0 R >> >>"},
         {}},
        {"100,000 handled operators", {{}, repeated("q\n", 100'000)}, {}},
        {"100,001 handled operators", {{}, repeated("q\n", 100'001)}, {0, true, false, 0}},
        {"text, colour and shading never count",
         {{}, repeated("q\n", 100'000) + "BT /F1 12 Tf (a) Tj [(b)] TJ ET 0.5 g 1 0 0 rg /Sh sh /GS0 gs"},
         {}},
        {"resources that are no dictionary",
         {addImage, "/Im1 Do 0 0 200 200 re f", "[]"},
         {0, true, true, 0}},
        {"a form without /Resources uses the page's",
         {[](PDFFixtureBuilder& builder) {
              // The image has to be added before the form, since the page's resources give them
              // the numbers 3 and 4.
              addImage(builder);
              builder.addStreamWithLength("/Subtype /Form /BBox [0 0 1 1]", "/Im1 Do");
          },
          "/Fm Do", "<< /XObject << /Im1 3 0 R /Fm 4 0 R >> >>"},
         {1}},
        {"a name missing in a form's resources is found in its parent's",
         {[](PDFFixtureBuilder& builder) {
              addImage(builder);
              // The form has its own /XObject dictionary, but an empty one, so /Im1 is found only
              // if the search goes on to the page's resources.
              builder.addStreamWithLength("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << >> >>",
                                          "/Im1 Do");
          },
          "/Fm Do", "<< /XObject << /Im1 3 0 R /Fm 4 0 R >> >>"},
         {1}},
        {"an inline image", {{}, "q 10 0 0 20 5 5 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q"}, {1}},
        {"a literal left open at the end of a part", {{}, "(open"}, {0, true, false, 0}},
        {"a stray closing bracket", {{}, "] 0 0 10 10 re f"}, {0, true, false, 0}},
        {"page resources inherited from the page tree",
         {addImage, "/Im1 Do", "", Rect{0, 0, 200, 200},
          "/MediaBox [0 0 200 200]"},
         {0, true, false, 0}},
    };
}

// Scans each row and compares the four results. EXPECT rather than ASSERT lets the remaining rows
// run after a failure.
void runTable() {
    // The vector returned by cases() lives until the loop ends, so the references into it stay
    // valid.
    for (const auto& c : cases()) {
        const auto inventory = scanned(c.scan);
        EXPECT_EQ(inventory.images.size(), c.expected.images) << c.what;
        EXPECT_EQ(inventory.wasLimited, c.expected.wasLimited) << c.what;
        EXPECT_EQ(inventory.scanClassificationWasLimited, c.expected.scanClassificationWasLimited) << c.what;
        // Allows for a few units in the last place, because the scanner may reach the same ratio
        // by another order of operations.
        EXPECT_DOUBLE_EQ(inventory.paintedVectorAreaRatio, c.expected.ratio) << c.what;
    }
}

TEST(ContentStreamScanner, MeasuresPagesAndFlagsWhatItSkips) { runTable(); }

TEST(ContentStreamScanner, MeasuresTheSameUnderAGermanLocale) {
    // Has to stay alive across runTable(). A number parser that followed a decimal comma would
    // stop at the point and read 40.5 as 40, and the curve would then measure 30.5 instead of 31.0
    // in width.
    media_compression::testing::GermanNumericLocale german;
    runTable();
}

// Checks both resolutions kept for an image: the one in the inventory and the one in the JPEG
// inspection, which differ when the axes do.
TEST(ContentStreamScanner, ImagesGetTheirResolutionFromThePlacement) {
    struct ImageCase {
        const char* what;
        std::string entries;
        std::string content;
        // The lower of the two axes. 72 units are one inch, so 300 by 150 pixels drawn 72 by 72
        // give 300 and 150 DPI, and 150 is expected. A missing /Width or /Height leaves the other
        // axis to decide, and 0 stands for neither.
        double dpi;
        // The higher of the two axes, 300 in the same example. A drawing rotated by 90 degrees
        // gives no value here, though it still has an effective DPI.
        std::optional<double> inspectionDPI;
        // The placement after clipping, unlike the resolution: the row clipped to 36 units keeps
        // 150 and 300 DPI from the full 72, and an image wholly outside is recorded with the null
        // rectangle.
        PDFRectangle placement;
    };
    const ImageCase images[] = {
        {"300 by 150 pixels drawn 72 by 72", kImage, "72 0 0 72 0 0 cm /Im1 Do", 150, 300, {0, 0, 72, 72}},
        {"300 by 300 pixels", "/Subtype /Image /Width 300 /Height 300", "72.0 0 0 72.0 10 10 cm /Im1 Do", 300, 300,
         {10, 10, 72, 72}},
        {"without /Width", "/Subtype /Image /Height 150", "72 0 0 72 0 0 cm /Im1 Do", 150, 150, {0, 0, 72, 72}},
        {"without /Width and /Height", "/Subtype /Image", "72 0 0 72 0 0 cm /Im1 Do", 0, 0, {0, 0, 72, 72}},
        {"rotated by 90 degrees", kImage, "0 72 -72 0 72 0 cm /Im1 Do", 150, std::nullopt, {0, 0, 72, 72}},
        {"clipped, measured unclipped", kImage, "0 0 36 72 re W n 72 0 0 72 0 0 cm /Im1 Do", 150, 300,
         {0, 0, 36, 72}},
        {"drawn outside the page clip", kImage, "72 0 0 72 300 300 cm /Im1 Do", 150, 300,
         Rect::null().record()},
    };
    for (const auto& c : images) {
        // A new one for each row, because maximumDPI gathers over the drawings of a stream and
        // every row uses the same identity, 3 0.
        PDFJPEGInspection inspection(1000);
        // The lambda keeps a reference to c, which is enough because scanned() calls it before
        // returning.
        const auto inventory = scanned(
            {[&](PDFFixtureBuilder& builder) { addImageWith(builder, c.entries); }, c.content, kImageResources},
            &inspection);
        // ASSERT, since images[0] below must not be read from an empty vector.
        ASSERT_EQ(inventory.images.size(), 1u) << c.what;
        const auto& image = inventory.images[0];
        EXPECT_DOUBLE_EQ(image.effectiveDPI, c.dpi) << c.what;
        EXPECT_EQ(image.placementBounds, c.placement) << c.what;
        EXPECT_EQ(image.objectIdentity, "3 0") << c.what;
        EXPECT_FALSE(image.isInline) << c.what;
        // Guards the at() below, which would throw if the stream had not been recorded.
        ASSERT_EQ(inspection.streams.count("3 0"), 1u) << c.what;
        EXPECT_EQ(inspection.streams.at("3 0").maximumDPI, c.inspectionDPI) << c.what;
    }

    // One image object drawn upright and then rotated: two placements in the inventory, but one
    // stream in the inspection.
    PDFJPEGInspection inspection(1000);
    const auto twice = scanned(
        {addImage, "q 72 0 0 72 0 0 cm /Im1 Do Q q 0 72 -72 0 72 0 cm /Im1 Do Q", kImageResources}, &inspection);
    ASSERT_EQ(twice.images.size(), 2u);
    EXPECT_EQ(twice.images[0].objectIdentity, twice.images[1].objectIdentity);
    EXPECT_EQ(twice.images[0].bitsPerComponent, 8);
    EXPECT_EQ(twice.images[0].colorSpaceName, "DeviceGray");
    EXPECT_EQ(inspection.streams.size(), 1u);
    // The upright drawing alone would give 300, as in the table. The rotated one has no value, and
    // that takes the maximum away for the whole stream.
    EXPECT_EQ(inspection.streams.at("3 0").maximumDPI, std::nullopt) << "one drawing came without a DPI";
    EXPECT_EQ(inspection.inspectedGraphics.size(), 1u);

    // An inline image has no object number and so no identity. The matrix maps the unit square to
    // 5 to 15 across and 5 to 25 up, which is the placement at 5, 5 with size 10 by 20.
    const auto inlineImage = scanned({{}, "q 10 0 0 20 5 5 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q"});
    ASSERT_EQ(inlineImage.images.size(), 1u);
    EXPECT_TRUE(inlineImage.images[0].isInline);
    EXPECT_EQ(inlineImage.images[0].objectIdentity, std::nullopt);
    EXPECT_EQ(inlineImage.images[0].placementBounds, (PDFRectangle{5, 5, 10, 20}));
}

// An image whose profile has one component is rewritable here with 8 bits, at most one filter, and
// neither /Decode nor /ImageMask; otherwise it is protectedOnly. The mere presence of /ImageMask
// is enough, even with the value false.
TEST(ContentStreamScanner, RecordsTheSingleComponentICCStateOfEachImage) {
    struct ICCCase {
        const char* entries;
        // Written as /N of the profile stream. With 3 the state is none, although the image
        // entries are the same as in the first row.
        int components;
        PDFSingleComponentICCImageState expected;
    };
    const ICCCase iccCases[] = {
        {"/BitsPerComponent 8 /Filter /DCTDecode", 1, PDFSingleComponentICCImageState::rewritable},
        {"/BitsPerComponent 8 /Filter [/FlateDecode]", 1, PDFSingleComponentICCImageState::rewritable},
        {"/BitsPerComponent 8", 1, PDFSingleComponentICCImageState::rewritable},
        {"/BitsPerComponent 8 /Filter /DCTDecode /Decode [1 0]", 1, PDFSingleComponentICCImageState::protectedOnly},
        {"/BitsPerComponent 8 /ImageMask false", 1, PDFSingleComponentICCImageState::protectedOnly},
        {"/BitsPerComponent 8 /Filter [/FlateDecode /DCTDecode]", 1, PDFSingleComponentICCImageState::protectedOnly},
        {"/BitsPerComponent 4", 1, PDFSingleComponentICCImageState::protectedOnly},
        {"/BitsPerComponent 8 /Filter /DCTDecode", 3, PDFSingleComponentICCImageState::none},
    };
    for (const auto& c : iccCases) {
        const auto inventory = scanned({[&](PDFFixtureBuilder& builder) {
                                            // The image must be added first: it becomes object 3
                                            // for /Im1, and the profile added after it becomes
                                            // object 4, which /ColorSpace already names.
                                            addImageWith(builder, std::string("/Subtype /Image /Width 8 /Height 8 "
                                                                              "/ColorSpace [/ICCBased 4 0 R] ") +
                                                                      c.entries);
                                            builder.addStreamWithLength("/N " + std::to_string(c.components), "icc");
                                        },
                                        "/Im1 Do", kImageResources});
        ASSERT_EQ(inventory.images.size(), 1u) << c.entries;
        EXPECT_EQ(inventory.images[0].singleComponentICC, c.expected) << c.entries;
        EXPECT_EQ(inventory.images[0].colorSpaceName, std::nullopt) << "an array names no colour space";
    }
}

TEST(ContentStreamScanner, ACancelledScanEndsLimitedWithoutAnError) {
    int asked = 0;
    // Answers false five times and true from the sixth question on, so the scan is stopped after
    // it has begun.
    const PDFCompressionCancellationContext cancelledLater([&asked] { return ++asked > 5; });
    const auto inventory = scanned({{}, repeated("0 0 10 10 re f\n", 100)}, nullptr, cancelledLater);
    EXPECT_TRUE(inventory.wasLimited);
    // All 100 fills cover the same square, so however many were read the ratio cannot exceed 100 /
    // kPageArea, which is 0.0025. The small addition only absorbs rounding.
    EXPECT_LT(inventory.paintedVectorAreaRatio, 100 / kPageArea + 1e-12);
}

TEST(ContentStreamScanner, CountsOperatorEvents) {
    struct EventCase {
        const char* content;
        // Not simply the number of operators: m, c, v, h and S make seven events. An operator
        // refused for its operands still counts, as cm with five numbers does, while text, colour
        // and shading operators add none.
        std::int64_t events;
        bool wasLimited;
    };
    const EventCase events[] = {
        {"1 0 0 1 0 cm", 1, true},
        {"1 0 0 1 0 0 cm", 1, false},
        {"0 0 m 1 1 2 2 3 3 c 1 1 2 2 v h S", 7, false},
        {"1 1 2 2 3 c", 1, true},
        {"BT /F1 1 Tf (x) Tj ET 1 g /Sh sh EI", 0, false},
        {"/Im Do", 1, true},
        {"5 Do", 1, true},
    };
    for (const auto& c : events) {
        PDFFixtureBuilder builder;
        builder.addContentPage(c.content);
        const auto document = pdfmodel::Document::openBytes(builder.bytes());
        ASSERT_TRUE(document);
        // Built directly because the test reads the state's own counters after the scan.
        PDFContentStreamScannerState state({0, 0, 200, 200}, 1, PDFCompressionCancellationContext::disabled(),
                                           nullptr);
        const auto& page = document->page(0);
        // Dereferenced without a check, so the page made by addContentPage must have /Resources
        // even though none are given here.
        const auto resources = *page.get("Resources");
        const PDFContentStream stream = PDFContentStream::forPage(page, resources);
        state.scan(stream, resources, AffineTransform::identity(), state.pageBounds, 0);
        EXPECT_EQ(state.operatorEvents, c.events) << c.content;
        EXPECT_EQ(state.wasLimited, c.wasLimited) << c.content;
        // Nothing may be left over at the end, in the rows that end limited as well.
        EXPECT_TRUE(state.frames.empty());
    }
}

TEST(ContentStreamScanner, RectanglesKeepNullAndEmptyApart) {
    // Zero width at x 5, from y 5 to 15: empty, yet with a position. Null has none, so every null
    // rectangle is empty but not the other way round.
    const Rect empty{5, 5, 0, 10};
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(Rect::null().isEmpty());
    EXPECT_EQ(Rect::null().united(empty), empty) << "null contributes nothing";
    // The union reaches to x 5 and y 15, the far edges of the empty rectangle.
    EXPECT_EQ((Rect{0, 0, 1, 1}.united(empty)), (Rect{0, 0, 5, 15})) << "an empty rectangle keeps its position";
    EXPECT_TRUE((Rect{0, 0, 1, 1}.intersected(Rect{2, 2, 1, 1})).isNull());
    EXPECT_TRUE((Rect{0, 0, 1, 1}.intersected(Rect::null())).isNull());
    // A shared edge at x 1 gives a rectangle of zero width, while the gap in the case further up
    // gives null.
    EXPECT_EQ((Rect{0, 0, 1, 1}.intersected(Rect{1, 0, 1, 1})), (Rect{1, 0, 0, 1})) << "touching edges";
    // Negative sizes are turned round: 10 - 4 = 6 and 10 - 6 = 4 become the new origin.
    EXPECT_EQ((Rect{10, 10, -4, -6}.standardized()), (Rect{6, 4, 4, 6}));
    const AffineTransform rotate{0, 1, -1, 0, 0, 0};
    // The rotation takes x, y to -y, x, so the corner 2, 1 lands on -1, 2 and the sides change
    // places.
    EXPECT_EQ((Rect{0, 0, 2, 1}.applying(rotate)), (Rect{-1, 0, 1, 2}));
    // T applied first, then M.
    const AffineTransform scale{2, 0, 0, 2, 0, 0};
    const AffineTransform move{1, 0, 0, 1, 10, 0};
    EXPECT_EQ(AffineTransform::concatenated(scale, move), (AffineTransform{2, 0, 0, 2, 10, 0}));
    // Moved by 10 first and then doubled, the offset is 20; in the other order above it stays 10.
    EXPECT_EQ(AffineTransform::concatenated(move, scale), (AffineTransform{2, 0, 0, 2, 20, 0}));
    // 100 + 100 less the shared 5 by 5 square is 175. The rectangle without width and the null one
    // add nothing.
    EXPECT_DOUBLE_EQ(unionArea({{0, 0, 10, 10}, {5, 5, 10, 10}, {20, 20, 0, 5}, Rect::null()}), 175);
    // Content numbers can overflow to infinity, and infinity times zero is
    // no number: such rectangles must not reach the sort.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Comparisons with NaN are all false, which breaks the ordering std::sort requires. Only the
    // 10 by 10 rectangle counts; the infinitely wide one is left out too instead of making the
    // area infinite.
    EXPECT_DOUBLE_EQ(unionArea({{0, 0, nan, 10}, {0, 0, 10, 10}, {nan, 0, 5, 5}, {0, 0, infinity, 1}}), 100);
}

}  // namespace
}  // namespace media_compression
