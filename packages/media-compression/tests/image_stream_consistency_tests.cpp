// JPEG image streams whose declared colour space disagrees with their frame
// header: which images the walk reaches, when it gives up, how components
// are read from both sides, and how two inventories' mismatches compare.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "jpeg_fixtures.hpp"
#include "media_compression/pdf_image_stream_consistency_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/error.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

using Inventory = PDFImageStreamConsistencyInventory;
using testing::PDFFixtureBuilder;

// Encoded once and handed out by reference, so the cases and the digests computed from them see
// the same bytes. The default options give one component.
const std::string& greyJPEG() {
    static const std::string jpeg = testing::jpegFile({});
    return jpeg;
}
const std::string& colourJPEG() {
    static const std::string jpeg = testing::jpegFile({.components = 3});
    return jpeg;
}

// An image XObject 24 × 16 with `entries` (its /Filter among them).
int image(PDFFixtureBuilder& pdf, const std::string& entries, const std::string& data) {
    // Width, height and bit depth are fixed here and the caller's entries follow them, so a case
    // that needs other dimensions has to build its stream itself.
    return pdf.addStreamWithLength("/Type /XObject /Subtype /Image /Width 24 /Height 16 /BitsPerComponent 8 " + entries,
                                   data);
}
// A grey JPEG that declares RGB: one mismatch wherever it is reached.
int mismatching(PDFFixtureBuilder& pdf) { return image(pdf, "/ColorSpace /DeviceRGB /Filter /DCTDecode", greyJPEG()); }

// The form's content is empty: whatever the walk finds below it was reached through its resources,
// not through a drawing operator.
int form(PDFFixtureBuilder& pdf, const std::string& resources) {
    return pdf.addStreamWithLength("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + resources, "");
}

// Names the objects /X0, /X1 and so on by position and returns a complete resources dictionary,
// which can serve a page, a form, a font or a pattern alike. An empty list still gives a valid
// dictionary with no XObjects.
std::string xobjects(const std::vector<int>& objects) {
    std::string entries;
    for (std::size_t index = 0; index < objects.size(); ++index)
        entries += "/X" + std::to_string(index) + " " + PDFFixtureBuilder::reference(objects[index]) + " ";
    return "<< /XObject << " + entries + ">> >>";
}

// Takes a std::string so that zero bytes survive the repetition; binary callers must build it with
// an explicit length. A count of zero gives an empty string.
std::string repeated(const std::string& text, int count) {
    std::string all;
    for (int index = 0; index < count; ++index) all += text;
    return all;
}

// Throws on a document that cannot be opened. Otherwise a broken fixture could pass for a document
// without images in the cases that expect zeros.
Inventory inventoryOf(const std::string& pdf,
                      const PDFCompressionCancellationContext& cancellation = PDFCompressionCancellationContext::disabled()) {
    const auto document = pdfmodel::Document::openBytes(pdf);
    if (!document) throw std::runtime_error("fixture unreadable");
    return Inventory::of(*document, cancellation);
}

// The cases fill this by position: relevant images, undeterminable ones, mismatches, then whether
// the walk was cut short. {1, 1, 0, false} reads as one JPEG image whose components could not be
// compared, in a complete walk.
struct Expected {
    std::int64_t relevant;
    std::int64_t undeterminable;
    std::size_t mismatches;
    bool limited;
};

// The build step receives a fresh builder for each case, so object numbers do not depend on the
// cases before it.
struct WalkCase {
    const char* what;
    std::function<void(PDFFixtureBuilder&)> build;
    Expected expected;
};

// A page whose only resources are these images.
std::function<void(PDFFixtureBuilder&)> pageWithImage(const std::string& entries, std::string data) {
    // Captures by value because the function runs long after the arguments of this call are gone.
    // The page content is empty, so the image counts by being listed in the resources.
    return [entries, data](PDFFixtureBuilder& pdf) { pdf.addContentPage("", xobjects({image(pdf, entries, data)})); };
}

// A JPEG whose frame header follows `markers` empty application segments.
std::string frameAfterMarkers(int markers) {
    // Each filler segment is four bytes: the marker and a length of 2, which covers just the
    // length field itself. The frame header that follows states 8 bits, height 16, width 24 and
    // one component. The explicit lengths 4 and 15 are needed because the literals contain zero
    // bytes, at which a plain C string would end.
    return "\xFF\xD8" + repeated(std::string("\xFF\xE0\x00\x02", 4), markers) +
           std::string("\xFF\xC0\x00\x0B\x08\x00\x10\x00\x18\x01\x01\x11\x00\xFF\xD9", 15);
}

TEST(ImageStreamConsistency, ComparesDeclaredAndEncodedComponents) {
    const std::string rgbDCT = "/ColorSpace /DeviceRGB /Filter /DCTDecode";
    // The declared side follows the colour space: Indexed counts as one component whatever its
    // base, DeviceN as its number of colorants, and the abbreviations G and DCT are understood. A
    // JPEG image stays relevant when either side cannot be read; it is then undeterminable and
    // adds no mismatch.
    const WalkCase cases[] = {
        {"DeviceRGB over a grey frame", pageWithImage(rgbDCT, greyJPEG()), {1, 0, 1, false}},
        {"DeviceRGB over a colour frame", pageWithImage(rgbDCT, colourJPEG()), {1, 0, 0, false}},
        {"ICCBased N 3 over a colour frame",
         [](PDFFixtureBuilder& pdf) {
             // The declared count comes from the profile stream's /N entry; the profile data is a
             // dummy and plays no part in the result.
             const int profile = pdf.addStreamWithLength("/N 3", "icc");
             pdf.addContentPage("", xobjects({image(pdf, "/ColorSpace [/ICCBased " + PDFFixtureBuilder::reference(profile) +
                                                            "] /Filter /DCTDecode",
                                                    colourJPEG())}));
         },
         {1, 0, 0, false}},
        {"DCT abbreviated, in an array", pageWithImage("/ColorSpace /G /Filter [/DCT]", colourJPEG()), {1, 0, 1, false}},
        {"DeviceCMYK over a colour frame", pageWithImage("/ColorSpace /DeviceCMYK /Filter /DCTDecode", colourJPEG()),
         {1, 0, 1, false}},
        {"Indexed over a grey frame", pageWithImage("/ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /Filter /DCTDecode", greyJPEG()),
         {1, 0, 0, false}},
        {"DeviceN of three colorants", pageWithImage("/ColorSpace [/DeviceN [/A /B /C] /DeviceRGB << >>] /Filter /DCTDecode", colourJPEG()),
         {1, 0, 0, false}},
        {"a Flate image is not relevant", pageWithImage("/ColorSpace /DeviceRGB /Filter /FlateDecode",
                                                         testing::flateCompressed(std::string(24 * 16 * 3, '\0'))),
         {0, 0, 0, false}},
        {"one image on ten pages",
         [](PDFFixtureBuilder& pdf) {
             // The ten pages share one image object, which must count once and not ten times.
             const std::string resources = xobjects({mismatching(pdf)});
             for (int page = 0; page < 10; ++page) pdf.addContentPage("", resources);
         },
         {1, 0, 1, false}},
        {"an image mask without ColorSpace", pageWithImage("/ImageMask true /Filter /DCTDecode", greyJPEG()), {1, 1, 0, false}},
        {"a Pattern colour space", pageWithImage("/ColorSpace /Pattern /Filter /DCTDecode", greyJPEG()), {1, 1, 0, false}},
        {"an unknown named space", pageWithImage("/ColorSpace /Mine /Filter /DCTDecode", greyJPEG()), {1, 1, 0, false}},
        {"a chain of three named lookups",
         [](PDFFixtureBuilder& pdf) {
             // The name resolves in three steps through the page's resources: /A to /B, /B to /C,
             // /C to /DeviceRGB. Three is still accepted, so the declared 3 meets the encoded 1 as
             // a mismatch.
             const int picture = image(pdf, "/ColorSpace /A /Filter /DCTDecode", greyJPEG());
             pdf.addContentPage("", "<< /ColorSpace << /A /B /B /C /C /DeviceRGB >> /XObject << /Im " +
                                        PDFFixtureBuilder::reference(picture) + " >> >>");
         },
         {1, 0, 1, false}},
        {"a chain of four named lookups",
         [](PDFFixtureBuilder& pdf) {
             const int picture = image(pdf, "/ColorSpace /A /Filter /DCTDecode", greyJPEG());
             // One name more makes /D the fourth lookup. The chain is given up before it reaches
             // /DeviceRGB, and the image turns undeterminable instead of mismatching.
             pdf.addContentPage("", "<< /ColorSpace << /A /B /B /C /C /D /D /DeviceRGB >> /XObject << /Im " +
                                        PDFFixtureBuilder::reference(picture) + " >> >>");
         },
         {1, 1, 0, false}},
        {"a frame after 1,023 markers", pageWithImage(rgbDCT, frameAfterMarkers(1023)), {1, 0, 1, false}},
        {"a frame after 1,024 markers", pageWithImage(rgbDCT, frameAfterMarkers(1024)), {1, 1, 0, false}},
        {"a scan before the frame",
         pageWithImage(rgbDCT, std::string("\xFF\xD8\xFF\xDA\x00\x02\xFF\xC0\x00\x0B\x08\x00\x10\x00\x18\x01\x01\x11\x00", 19)),
         {1, 1, 0, false}},
        {"DCT before Flate cannot be copied",
         pageWithImage("/ColorSpace /DeviceRGB /Filter [/DCTDecode /FlateDecode]", testing::flateCompressed(greyJPEG())),
         {1, 1, 0, false}},
    };
    for (const auto& walkCase : cases) {
        PDFFixtureBuilder pdf;
        walkCase.build(pdf);
        const Inventory inventory = inventoryOf(pdf.bytes());
        // The figures are checked without stopping, and each failure carries the case's name, so
        // one run shows everything a change has moved.
        EXPECT_EQ(inventory.relevantImages, walkCase.expected.relevant) << walkCase.what;
        EXPECT_EQ(inventory.undeterminableImages, walkCase.expected.undeterminable) << walkCase.what;
        EXPECT_EQ(inventory.mismatches.size(), walkCase.expected.mismatches) << walkCase.what;
        EXPECT_EQ(inventory.traversalWasLimited, walkCase.expected.limited) << walkCase.what;
    }
}

// A mismatch is identified by the digest of the JPEG data after any filter in front of it is
// undone. The same picture thus keeps its identity whether or not it is wrapped in Flate.
TEST(ImageStreamConsistency, IdentifiesAMismatchByItsJPEGBytes) {
    const struct {
        const char* what;
        std::string entries;
        std::string data;
        // In order: digest, declared components, encoded components, width, height. The dimensions
        // are those of the image dictionary: a missing /Width gives -1, and so does a /Height
        // written as the real 16.0, since neither supplies an integer.
        Inventory::Mismatch expected;
    } cases[] = {
        {"plain DCT", "/Width 24 /Height 16 /ColorSpace /DeviceRGB /Filter /DCTDecode", greyJPEG(),
         {support::sha256Hex(greyJPEG()), 3, 1, 24, 16}},
        {"Flate over DCT: the digest after Flate",
         "/Width 24 /Height 16 /ColorSpace /DeviceGray /Filter [/FlateDecode /DCTDecode]",
         testing::flateCompressed(colourJPEG()),
         {support::sha256Hex(colourJPEG()), 1, 3, 24, 16}},
        {"no Width, a real Height", "/Height 16.0 /ColorSpace /DeviceRGB /Filter /DCTDecode", greyJPEG(),
         {support::sha256Hex(greyJPEG()), 3, 1, -1, -1}},
    };
    for (const auto& mismatchCase : cases) {
        PDFFixtureBuilder pdf;
        // Built without the image helper, whose fixed /Width and /Height would defeat the case
        // that leaves one out.
        const int picture =
            pdf.addStreamWithLength("/Type /XObject /Subtype /Image /BitsPerComponent 8 " + mismatchCase.entries,
                                    mismatchCase.data);
        pdf.addContentPage("", xobjects({picture}));
        const Inventory inventory = inventoryOf(pdf.bytes());
        // Has to stop the test on failure, because the next line reads the first element.
        ASSERT_EQ(inventory.mismatches.size(), 1u) << mismatchCase.what;
        EXPECT_EQ(inventory.mismatches[0], mismatchCase.expected) << mismatchCase.what;
    }
}

// The images sit at the end of different routes from a page: form, font, graphics state, pattern,
// mask and annotation. Most of them declare RGB over a grey frame, so a route that is not followed
// shows up as a missing mismatch.
TEST(ImageStreamConsistency, ReachesEveryResourceAndAppearanceButNoInlineImage) {
    const WalkCase cases[] = {
        {"a form's resources",
         [](PDFFixtureBuilder& pdf) { pdf.addContentPage("", xobjects({form(pdf, xobjects({mismatching(pdf)}))})); },
         {1, 0, 1, false}},
        {"a Type 3 font's glyph resources",
         [](PDFFixtureBuilder& pdf) {
             // The image hangs on the Type 3 font's own /Resources. The Type 1 font beside it has
             // none, which must not count as a limit.
             const int glyphImage = mismatching(pdf);
             pdf.addContentPage("", "<< /Font << /T3 << /Type /Font /Subtype /Type3 /Resources " +
                                        xobjects({glyphImage}) + " >> /F1 << /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
         },
         {1, 0, 1, false}},
        {"a soft-mask group of a graphics state",
         [](PDFFixtureBuilder& pdf) {
             // The group is reachable through the graphics state's /SMask /G alone. The second
             // state, which has no soft mask, has to be passed over quietly.
             const int group = form(pdf, xobjects({mismatching(pdf)}));
             pdf.addContentPage("", "<< /ExtGState << /GS << /SMask << /S /Luminosity /G " +
                                        PDFFixtureBuilder::reference(group) + " >> >> /Plain << /CA 0.5 >> >> >>");
         },
         {1, 0, 1, false}},
        {"a tiling pattern and a shading pattern's soft mask",
         [](PDFFixtureBuilder& pdf) {
             // Two separate images on two routes: one in the tiling pattern's own resources, one
             // in the soft-mask group of the graphics state attached to a shading pattern. Both
             // must be found to reach the expected 2.
             const int tiling = pdf.addStreamWithLength(
                 "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources " +
                     xobjects({mismatching(pdf)}),
                 "");
             const int group = form(pdf, xobjects({mismatching(pdf)}));
             pdf.addContentPage("", "<< /Pattern << /T " + PDFFixtureBuilder::reference(tiling) +
                                        " /S << /PatternType 2 /Shading << >> /ExtGState << /SMask << /G " +
                                        PDFFixtureBuilder::reference(group) + " >> >> >> >> >>");
         },
         {2, 0, 2, false}},
        {"an image's SMask and Mask",
         [](PDFFixtureBuilder& pdf) {
             // Masks are images in their own right. The soft mask declares 4 components and the
             // mask 3, both over a grey frame; the base image declares grey and agrees. That makes
             // three relevant images but two mismatches.
             const int softMask = image(pdf, "/ColorSpace /DeviceCMYK /Filter /DCTDecode", greyJPEG());
             const int mask = mismatching(pdf);
             pdf.addContentPage("", xobjects({image(pdf,
                                                    "/ColorSpace /DeviceGray /Filter /DCTDecode /SMask " +
                                                        PDFFixtureBuilder::reference(softMask) + " /Mask " +
                                                        PDFFixtureBuilder::reference(mask),
                                                    greyJPEG())}));
         },
         {3, 0, 2, false}},
        {"normal, rollover and down appearances and their states",
         [](PDFFixtureBuilder& pdf) {
             // Five forms with an image each, so every appearance adds exactly one to the count.
             // The first annotation has streams directly under /N and /R and two states under /D;
             // the last has a state dictionary under /N. The Text annotation between them has no
             // appearance and adds nothing.
             std::vector<std::string> streams;
             for (int index = 0; index < 5; ++index)
                 streams.push_back(PDFFixtureBuilder::reference(form(pdf, xobjects({mismatching(pdf)}))));
             pdf.addPage("/MediaBox [0 0 612 792] /Annots [<< /Subtype /Widget /AP << /N " + streams[0] + " /R " +
                         streams[1] + " /D << /On " + streams[2] + " /Off " + streams[3] +
                         " >> >> >> << /Subtype /Text >> << /Subtype /Stamp /AP << /N << /A " + streams[4] + " >> >> >>]");
         },
         {5, 0, 5, false}},
        {"an image that nothing paints", pageWithImage("/ColorSpace /DeviceRGB /Filter /DCTDecode", greyJPEG()),
         {1, 0, 1, false}},
        {"an inline image",
         [](PDFFixtureBuilder& pdf) {
             // The inline image declares RGB over grey data, so it would show as a mismatch if it
             // were counted. The expected zeros pin down that it is left out.
             pdf.addContentPage("q 24 0 0 16 0 0 cm BI /W 24 /H 16 /CS /RGB /BPC 8 /F /DCT ID\n" + greyJPEG() + "\nEI Q");
         },
         {0, 0, 0, false}},
    };
    for (const auto& walkCase : cases) {
        PDFFixtureBuilder pdf;
        walkCase.build(pdf);
        const Inventory inventory = inventoryOf(pdf.bytes());
        EXPECT_EQ(inventory.relevantImages, walkCase.expected.relevant) << walkCase.what;
        EXPECT_EQ(inventory.mismatches.size(), walkCase.expected.mismatches) << walkCase.what;
        EXPECT_EQ(inventory.traversalWasLimited, walkCase.expected.limited) << walkCase.what;
    }
}

// `count` forms, each drawing the next; the last one's resources sit at
// depth `count` below the page's.
std::function<void(PDFFixtureBuilder&)> nestedForms(int count) {
    // The innermost form has empty resources and the loop wraps it count - 1 times. With the
    // page's resources at depth 0, a count of 32 puts the last resources at depth 32, and 33 goes
    // one further.
    return [count](PDFFixtureBuilder& pdf) {
        int inner = form(pdf, "<< >>");
        for (int level = 1; level < count; ++level) inner = form(pdf, xobjects({inner}));
        pdf.addContentPage("", xobjects({inner}));
    };
}

// A page whose /Parent chain holds `ancestors` dictionaries above it.
std::function<void(PDFFixtureBuilder&)> parentChain(int ancestors) {
    return [ancestors](PDFFixtureBuilder& pdf) {
        // The first dictionary already counts as an ancestor, which is why the loop starts at 1:
        // for 63 it adds 62 more.
        int parent = pdf.add("<< /Type /Pages >>");
        for (int level = 1; level < ancestors; ++level) parent = pdf.add("<< /Parent " + PDFFixtureBuilder::reference(parent) + " >>");
        const int page = pdf.add("<< /Type /Page /MediaBox [0 0 612 792] /Parent " + PDFFixtureBuilder::reference(parent) + " >>");
        // The builder's page tree lists the page as its one kid, while the page's own /Parent
        // leads into the separate chain. The length of the upward walk is thus set by the chain.
        pdf.setKids("[" + PDFFixtureBuilder::reference(page) + "]", 1);
    };
}

// Every image is its own object, so sharing cannot lower the count. Without a DCT filter none of
// them is relevant, which is why the expected figures stay zero even at the bound.
std::function<void(PDFFixtureBuilder&)> plainImages(int count) {
    return [count](PDFFixtureBuilder& pdf) {
        std::vector<int> images;
        for (int index = 0; index < count; ++index) images.push_back(image(pdf, "/ColorSpace /DeviceGray", "x"));
        pdf.addContentPage("", xobjects(images));
    };
}

// The numeric bounds come in pairs, the last value accepted and the first one refused, so an
// off-by-one in either direction fails. The other cases are malformed structures that must also
// mark the walk as limited rather than pass for a complete one.
TEST(ImageStreamConsistency, MarksTheTraversalLimitedAtEveryBound) {
    // The trailing space separates the copies when the text is repeated inside the array.
    const std::string annotation = "<< /Subtype /Text /Rect [0 0 1 1] >> ";
    const WalkCase cases[] = {
        {"1,024 annotations",
         [&](PDFFixtureBuilder& pdf) { pdf.addPage("/MediaBox [0 0 1 1] /Annots [" + repeated(annotation, 1024) + "]"); },
         {0, 0, 0, false}},
        {"1,025 annotations",
         [&](PDFFixtureBuilder& pdf) { pdf.addPage("/MediaBox [0 0 1 1] /Annots [" + repeated(annotation, 1025) + "]"); },
         {0, 0, 0, true}},
        {"resources 32 deep", nestedForms(32), {0, 0, 0, false}},
        {"resources 33 deep", nestedForms(33), {0, 0, 0, true}},
        {"a page below 63 ancestors", parentChain(63), {0, 0, 0, false}},
        {"a page below 64 ancestors", parentChain(64), {0, 0, 0, true}},
        {"a Parent loop",
         [](PDFFixtureBuilder& pdf) {
             // The references are written out by hand and rely on the builder numbering these
             // three additions 3, 4 and 5. Objects 3 and 4 name each other as parent and the page
             // enters the loop at 3. Adding any object before them would shift the numbers and
             // undo the loop.
             pdf.add("<< /Parent 4 0 R >>");
             pdf.add("<< /Parent 3 0 R >>");
             pdf.setKids("[5 0 R]", 1);
             pdf.add("<< /Type /Page /MediaBox [0 0 1 1] /Parent 3 0 R >>");
         },
         {0, 0, 0, true}},
        {"4,096 images", plainImages(4096), {0, 0, 0, false}},
        {"4,097 images", plainImages(4097), {0, 0, 0, true}},
        {"32,768 gathered entries",
         [](PDFFixtureBuilder& pdf) { pdf.addContentPage("", "<< /ExtGState << " + [] {
                                                                   std::string states;
                                                                   // Indexes 0 to 32767 give exactly 32,768 distinct
                                                                   // names, each with an empty graphics state, so
                                                                   // nothing but the number of entries can trigger a
                                                                   // limit.
                                                                   for (int index = 0; index < 32768; ++index)
                                                                       states += "/S" + std::to_string(index) + " << >> ";
                                                                   return states;
                                                               }() + ">> >>"); },
         {0, 0, 0, false}},
        {"32,769 gathered entries",
         [](PDFFixtureBuilder& pdf) { pdf.addContentPage("", "<< /ExtGState << " + [] {
                                                                   std::string states;
                                                                   // One name more than the case above, which is enough
                                                                   // to pass the bound.
                                                                   for (int index = 0; index < 32769; ++index)
                                                                       states += "/S" + std::to_string(index) + " << >> ";
                                                                   return states;
                                                               }() + ">> >>"); },
         {0, 0, 0, true}},
        {"an XObject that is no stream", [](PDFFixtureBuilder& pdf) { pdf.addContentPage("", "<< /XObject << /X 5 >> >>"); },
         {0, 0, 0, true}},
        {"a shading pattern of another type",
         [](PDFFixtureBuilder& pdf) { pdf.addContentPage("", "<< /Pattern << /P << /PatternType 3 >> >> >>"); },
         {0, 0, 0, true}},
        {"a soft mask without its group",
         [](PDFFixtureBuilder& pdf) { pdf.addContentPage("", "<< /ExtGState << /GS << /SMask << /S /Alpha >> >> >> >>"); },
         {0, 0, 0, true}},
        {"a font that is no dictionary",
         [](PDFFixtureBuilder& pdf) { pdf.addContentPage("", "<< /Font << /F1 [1] >> >>"); },
         {0, 0, 0, true}},
        {"an appearance state dictionary nested again",
         [](PDFFixtureBuilder& pdf) {
             // An appearance may be a stream or a dictionary of states that hold streams. Here the
             // state /On is itself a dictionary, and although a proper form lies below it, the
             // walk does not go there and reports itself limited.
             pdf.addPage("/MediaBox [0 0 1 1] /Annots [<< /AP << /N << /On << /Deeper " +
                         PDFFixtureBuilder::reference(form(pdf, "<< >>")) + " >> >> >> >>]");
         },
         {0, 0, 0, true}},
    };
    for (const auto& walkCase : cases) {
        PDFFixtureBuilder pdf;
        walkCase.build(pdf);
        const Inventory inventory = inventoryOf(pdf.bytes());
        // The flag is the point of these cases; the image count is checked as well, so that a
        // limited walk does not invent relevant images.
        EXPECT_EQ(inventory.traversalWasLimited, walkCase.expected.limited) << walkCase.what;
        EXPECT_EQ(inventory.relevantImages, walkCase.expected.relevant) << walkCase.what;
    }
}

// Cancelling must leave by exception; a partly filled inventory returned as a result could be
// mistaken for a complete one.
TEST(ImageStreamConsistency, CancellationThrowsOutOfTheWalk) {
    PDFFixtureBuilder pdf;
    const std::string resources = xobjects({mismatching(pdf)});
    for (int page = 0; page < 3; ++page) pdf.addContentPage("", resources);
    // The numbers say at which question the answer turns to yes: 1 stops at the first check, and 9
    // requires the walk over three pages and one shared image to ask at least nine times.
    for (const int cancelAt : {1, 2, 4, 9}) {
        int asked = 0;
        // The comparison is >= and not ==, so once cancelled the context stays cancelled for any
        // later check. The counter is captured by reference and starts anew with each round.
        const PDFCompressionCancellationContext cancelling([&] { return ++asked >= cancelAt; });
        EXPECT_THROW(inventoryOf(pdf.bytes(), cancelling), support::CancellationError) << cancelAt;
    }
}

TEST(ImageStreamConsistency, ReadsTheFrameHeaderWithinItsBytes) {
    // A frame header with the component count 3 at index 9, after marker, length, precision,
    // height and width. One component entry follows instead of three, so the cases that expect 3
    // show that the answer is taken from the count byte.
    const std::string sof = std::string("\xFF\xC0\x00\x0B\x08\x00\x10\x00\x18\x03\x01\x11\x00", 13);
    // Some markers look like frames but are not: C4, C8 and CC lie between C0 and CF and must be
    // skipped by their length. Others, such as 01 and D3, carry no length, so reading one would
    // lose the position. These count towards the limit too: 1,024 of them before the frame give no
    // answer, as with ordinary segments. Cutting the header to 9 bytes removes the count byte
    // itself.
    const struct {
        const char* what;
        std::string bytes;
        std::optional<int> components;
    } cases[] = {
        {"libjpeg grey", greyJPEG(), 1},
        {"libjpeg colour", colourJPEG(), 3},
        {"libjpeg progressive colour", testing::jpegFile({.components = 3, .simpleProgression = true}), 3},
        {"no start of image", "\xFF\xD9" + sof, std::nullopt},
        {"three bytes", std::string("\xFF\xD8\xFF", 3), std::nullopt},
        {"fill bytes and markers without a length", "\xFF\xD8\xFF\xFF\xFF\x01\xFF\xD3" + sof + "..", 3},
        {"tables before the frame",
         "\xFF\xD8" + std::string("\xFF\xC4\x00\x03\x00\xFF\xCC\x00\x02\xFF\xC8\x00\x02", 13) + sof, 3},
        {"progressive and lossless frames", "\xFF\xD8" + std::string("\xFF\xC2\x00\x0B\x08\x00\x10\x00\x18\x04..", 13), 4},
        {"frame header cut before its count", "\xFF\xD8" + sof.substr(0, 9), std::nullopt},
        {"end of image first", std::string("\xFF\xD8\xFF\xD9", 4) + sof, std::nullopt},
        {"a byte that is no marker", std::string("\xFF\xD8\x00", 3) + sof, std::nullopt},
        {"a segment longer than the data", std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6) + sof, std::nullopt},
        {"a frame after 1,023 markers", frameAfterMarkers(1023), 1},
        {"a frame after 1,024 markers", frameAfterMarkers(1024), std::nullopt},
        {"a frame after 1,024 markers without a length",
         "\xFF\xD8" + repeated(std::string("\xFF\x01", 2), 1024) + sof, std::nullopt},
    };
    // Works on the bare bytes, without a PDF around them, so a failure here points at the header
    // reader and not at the walk.
    for (const auto& frameCase : cases)
        EXPECT_EQ(Inventory::jpegComponents(frameCase.bytes), frameCase.components) << frameCase.what;

    // Every prefix of a real file: an answer only once the count is inside.
    const std::string& jpeg = colourJPEG();
    // Using at() makes a fixture without a C0 frame fail loudly instead of giving a meaningless
    // offset.
    const auto frame = testing::segmentsWithMarker(jpeg, 0xC0).at(0);
    // Runs from the empty prefix up to and including the whole file.
    for (std::size_t size = 0; size <= jpeg.size(); ++size) {
        const auto components = Inventory::jpegComponents(std::string_view(jpeg).substr(0, size));
        // The count lies 9 bytes after the frame's start, so it is inside once size exceeds begin
        // + 9. With a frame at 100, a prefix of 109 bytes gives no answer and one of 110 gives 3.
        // The rest of the file still follows each view in memory, so a read past the view's end
        // would show up as an answer given too early.
        EXPECT_EQ(components, size > frame.begin + 9 ? std::optional<int>(3) : std::nullopt) << size;
    }
}

TEST(ImageStreamConsistency, CoverageCountsEachMismatchOnce) {
    // The two differ in their digest alone, which must be enough to keep them apart.
    const Inventory::Mismatch a{std::string(64, 'a'), 3, 1, 24, 16};
    const Inventory::Mismatch b{std::string(64, 'b'), 3, 1, 24, 16};
    // Sets the mismatches and leaves the other fields at their defaults, so these cases depend on
    // the list alone.
    const auto with = [](std::vector<Inventory::Mismatch> mismatches) {
        Inventory inventory;
        inventory.mismatches = std::move(mismatches);
        return inventory;
    };
    // Copies the first mismatch and alters one field, so each "other" case proves that this field
    // takes part in the comparison.
    const auto differing = [&](auto change) {
        Inventory::Mismatch copy = a;
        change(copy);
        return copy;
    };
    // Each entry of the original can cover one equal entry of the candidate. {a, a} against {a}
    // leaves the second a uncovered, while against {a, b, a} both find a partner, wherever they
    // stand. Surplus entries in the original do no harm, so a candidate with fewer mismatches is
    // covered.
    const struct {
        const char* what;
        Inventory candidate;
        Inventory original;
        bool covered;
    } cases[] = {
        {"no mismatch, none in the original", with({}), with({}), true},
        {"no mismatch, one in the original", with({}), with({a}), true},
        {"one, found", with({a}), with({b, a}), true},
        {"two equal ones, one in the original", with({a, a}), with({a}), false},
        {"two equal ones, two in the original", with({a, a}), with({a, b, a}), true},
        {"one, the original empty", with({a}), with({}), false},
        {"other declared count", with({a}), with({differing([](auto& m) { m.declaredComponents = 4; })}), false},
        {"other encoded count", with({a}), with({differing([](auto& m) { m.encodedComponents = 3; })}), false},
        {"other width", with({a}), with({differing([](auto& m) { m.width = 25; })}), false},
        {"other height", with({a}), with({differing([](auto& m) { m.height = -1; })}), false},
    };
    // The direction matters: the candidate asks whether the original accounts for its mismatches.
    // Swapping the two would reverse the cases where one side is empty and the other is not.
    for (const auto& coverage : cases)
        EXPECT_EQ(coverage.candidate.mismatchesAreCovered(coverage.original), coverage.covered) << coverage.what;

    // The other fields play no part.
    Inventory limited = with({a});
    limited.traversalWasLimited = true;
    limited.undeterminableImages = 7;
    EXPECT_TRUE(with({a}).mismatchesAreCovered(limited));
}

}  // namespace
}  // namespace media_compression
