// Whether a grey ICC image may be rewritten, over image dictionaries read
// by qpdf from documents written byte for byte.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "media_compression/pdf_single_component_icc_inspection.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression {
namespace {

using media_compression::testing::PDFFixtureBuilder;
using State = PDFSingleComponentICCImageState;

// Builds one document in memory with a handful of ICC profile streams and an image stream for each
// table row, opens it with qpdf and compares the state that the inspection gives each image
// dictionary. A row states just the entries it is about, and a shared prefix completes the image.
// The profiles are referred to by fixed object numbers, so they must be added before the images
// and in this order. The images' own numbers are kept in row order, which ties each result to its
// expectation.
TEST(SingleComponentICC, StateFollowsColourSpaceBitsMasksAndFilters) {
    PDFFixtureBuilder builder;
    // The numbers at the line ends are object numbers, and the rows spell them out, as in "4 0 R".
    // An object added in between would shift the later ones, and rows would then point at the
    // wrong profile.
    builder.addPage();                                                                 // 3
    builder.addStreamWithLength("/N 1 /Alternate /DeviceGray", "grey profile");       // 4
    builder.addStreamWithLength("/N 3", "rgb profile");                               // 5
    builder.addStreamWithLength("/Alternate /DeviceGray", "profile without N");       // 6
    builder.addStreamWithLength("/N 1.0", "profile with a real N");                   // 7
    builder.add("[/ICCBased 4 0 R]");                                                  // 8
    const std::string grey = "/ColorSpace [/ICCBased 4 0 R] /BitsPerComponent 8";
    const std::string plain = "/Type /XObject /Subtype /Image /Width 1 /Height 1 ";
    struct Case {
        const char* what;
        std::string entries;
        State expected;
    };
    // A colour space that is no two-element ICCBased array over a profile stream with the integer
    // N 1 gives none, whatever the other entries say. Once it is one, any other departure gives
    // protectedOnly: 4 bits, two filters, or the mere presence of a key, as /ImageMask false and
    // the empty /DecodeParms show.
    const Case cases[] = {
        {"grey ICC, 8 bits, DCT", grey + " /Filter /DCTDecode", State::rewritable},
        {"no filter", grey, State::rewritable},
        {"Flate", grey + " /Filter /FlateDecode", State::rewritable},
        {"one DCT in an array", grey + " /Filter [/DCTDecode]", State::rewritable},
        {"colour space by reference", "/ColorSpace 8 0 R /BitsPerComponent 8 /Filter /DCTDecode", State::rewritable},
        {"two filters", grey + " /Filter [/FlateDecode /DCTDecode]", State::protectedOnly},
        {"abbreviated filter", grey + " /Filter /Fl", State::protectedOnly},
        {"JPX", grey + " /Filter /JPXDecode", State::protectedOnly},
        {"a filter that is no name", grey + " /Filter 7", State::protectedOnly},
        {"Decode", grey + " /Filter /DCTDecode /Decode [1 0]", State::protectedOnly},
        {"ImageMask false", grey + " /Filter /DCTDecode /ImageMask false", State::protectedOnly},
        {"SMask", grey + " /Filter /DCTDecode /SMask 3 0 R", State::protectedOnly},
        {"Mask", grey + " /Filter /DCTDecode /Mask [0 1]", State::protectedOnly},
        {"DecodeParms", grey + " /Filter /DCTDecode /DecodeParms << >>", State::protectedOnly},
        {"4 bits", "/ColorSpace [/ICCBased 4 0 R] /BitsPerComponent 4 /Filter /DCTDecode", State::protectedOnly},
        {"bits as a real", "/ColorSpace [/ICCBased 4 0 R] /BitsPerComponent 8.0", State::protectedOnly},
        {"no bits", "/ColorSpace [/ICCBased 4 0 R] /Filter /DCTDecode", State::protectedOnly},
        {"three-component profile", "/ColorSpace [/ICCBased 5 0 R] /BitsPerComponent 8 /Filter /DCTDecode",
         State::none},
        {"profile without N", "/ColorSpace [/ICCBased 6 0 R] /BitsPerComponent 8", State::none},
        {"N as a real", "/ColorSpace [/ICCBased 7 0 R] /BitsPerComponent 8", State::none},
        {"grey by name", "/ColorSpace /DeviceGray /BitsPerComponent 8", State::none},
        {"a third array element", "/ColorSpace [/ICCBased 4 0 R /Extra] /BitsPerComponent 8", State::none},
        {"profile given as a dictionary", "/ColorSpace [/ICCBased << /N 1 >>] /BitsPerComponent 8", State::none},
    };
    std::vector<int> images;
    // images[i] belongs to cases[i]. The body "x" is neither DCT nor Flate data, so the expected
    // states must come from the dictionaries alone.
    for (const auto& row : cases) images.push_back(builder.addStreamWithLength(plain + row.entries, "x"));
    const auto document = pdfmodel::Document::openBytes(builder.bytes());
    ASSERT_TRUE(document);
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const pdfmodel::PdfObj stream(document->qpdf().getObjectByID(images[i], 0));
        EXPECT_EQ(PDFSingleComponentICCInspection::state(*stream.streamDictionary()), cases[i].expected);
    }
}

}  // namespace
}  // namespace media_compression
