#include "media_compression/pdf_single_component_icc_inspection.hpp"

#include <string>

namespace media_compression::PDFSingleComponentICCInspection {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

bool hasSingleComponentICCColorSpace(const PdfObj& dictionary) {
    const auto space = dictionary.get("ColorSpace");
    if (!space || !space->is(PdfType::array) || space->arraySize() != 2u) return false;
    const auto family = space->at(0);
    const auto profile = space->at(1);
    if (!family || family->name() != "ICCBased" || !profile || !profile->is(PdfType::stream)) return false;
    const auto profileDictionary = profile->streamDictionary();
    const auto components = profileDictionary ? profileDictionary->get("N") : std::nullopt;
    return components && components->integer() == 1;
}

bool isRewritableFilterName(const std::optional<std::string>& name) {
    return name == "DCTDecode" || name == "FlateDecode";
}

bool hasRewritableFilter(const PdfObj& dictionary) {
    const auto filter = dictionary.get("Filter");
    if (!filter) return true;
    if (filter->is(PdfType::name)) return isRewritableFilterName(filter->name());
    if (filter->is(PdfType::array) && filter->arraySize() == 1u) {
        const auto only = filter->at(0);
        return only && isRewritableFilterName(only->name());
    }
    return false;
}

}  // namespace

PDFSingleComponentICCImageState state(const PdfObj& imageDictionary) {
    if (!hasSingleComponentICCColorSpace(imageDictionary)) return PDFSingleComponentICCImageState::none;
    const auto bits = imageDictionary.get("BitsPerComponent");
    if (!bits || bits->integer() != 8) return PDFSingleComponentICCImageState::protectedOnly;
    for (const char* key : {"SMask", "Mask", "Decode", "ImageMask", "DecodeParms"})
        if (imageDictionary.has(key)) return PDFSingleComponentICCImageState::protectedOnly;
    return hasRewritableFilter(imageDictionary) ? PDFSingleComponentICCImageState::rewritable
                                                : PDFSingleComponentICCImageState::protectedOnly;
}

}  // namespace media_compression::PDFSingleComponentICCInspection
