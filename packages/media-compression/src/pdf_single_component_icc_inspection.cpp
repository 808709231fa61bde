/*
 * Sorts an image dictionary into one of three states by its colour space, bit depth and encoding.
 * state() first asks for a one-component ICC profile; without one the answer is none and nothing
 * else is looked at. With one, the answer is rewritable if every later check passes and
 * protectedOnly as soon as one fails. Only dictionary entries are read.
 */
#include "media_compression/pdf_single_component_icc_inspection.hpp"

#include <array>
#include <string_view>

namespace media_compression::PDFSingleComponentICCInspection {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

bool isOneOfTheRewritableFilters(const PdfObj& value) {
    const auto name = value.name();
    return name && (*name == "DCTDecode" || *name == "FlateDecode");
}

// [/ICCBased profile] with the profile's /N exactly the integer 1; the
// profile's /Alternate is not consulted.
bool hasSingleComponentICCColorSpace(const PdfObj& dictionary) {
    const auto space = dictionary.get("ColorSpace");
    if (!space || space->arraySize() != 2u) return false;
    const auto family = space->at(0);
    const auto profile = space->at(1);
    if (!family || family->name() != "ICCBased" || !profile) return false;
    const auto profileDictionary = profile->streamDictionary();
    if (!profileDictionary) return false;
    const auto components = profileDictionary->get("N");
    return components && components->integer() == 1;
}

bool hasRewritableFilter(const PdfObj& dictionary) {
    const auto filter = dictionary.get("Filter");
    // Without a /Filter entry the data is stored unencoded, which counts as rewritable.
    if (!filter) return true;
    if (filter->is(PdfType::array)) {
        // An array passes only with a single entry: [/DCTDecode] is accepted, an empty array or
        // [/ASCII85Decode /DCTDecode] is not.
        const auto only = filter->arraySize() == 1u ? filter->at(0) : std::nullopt;
        return only && isOneOfTheRewritableFilters(*only);
    }
    return isOneOfTheRewritableFilters(*filter);
}

}  // namespace

PDFSingleComponentICCImageState state(const PdfObj& imageDictionary) {
    if (!hasSingleComponentICCColorSpace(imageDictionary)) return PDFSingleComponentICCImageState::none;
    const auto bits = imageDictionary.get("BitsPerComponent");
    if (!bits || bits->integer() != 8) return PDFSingleComponentICCImageState::protectedOnly;
    // Presence alone decides and the value is not read, so /ImageMask false also gives
    // protectedOnly.
    constexpr std::array<std::string_view, 5> kProtectingKeys{"SMask", "Mask", "Decode", "ImageMask", "DecodeParms"};
    for (const auto key : kProtectingKeys)
        if (imageDictionary.has(key)) return PDFSingleComponentICCImageState::protectedOnly;
    return hasRewritableFilter(imageDictionary) ? PDFSingleComponentICCImageState::rewritable
                                                : PDFSingleComponentICCImageState::protectedOnly;
}

}  // namespace media_compression::PDFSingleComponentICCInspection
