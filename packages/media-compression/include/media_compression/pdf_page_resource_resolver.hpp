#pragma once
// The resources dictionary that governs a page: the page's own /Resources,
// else the first one up its chain of /Parent page-tree nodes. The walk
// examines the page and at most 31 ancestors and never enters a node twice.
#include <utility>

#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

struct PDFPageResourceResolution {
    enum class Outcome {
        found,    // `dictionary` governs the page
        absent,   // no node of the chain has /Resources
        invalid,  // a loop, a /Resources or /Parent that is no dictionary, or a chain too long
    };

    Outcome outcome = Outcome::absent;
    pdfmodel::PdfObj dictionary;  // with `found` only

    static PDFPageResourceResolution found(pdfmodel::PdfObj resources) {
        return {Outcome::found, std::move(resources)};
    }
    static PDFPageResourceResolution absent() { return {Outcome::absent, {}}; }
    static PDFPageResourceResolution invalid() { return {Outcome::invalid, {}}; }
};

namespace PDFPageResourceResolver {

// Never throws; what `invalid` means is the caller's to judge.
PDFPageResourceResolution resolve(const pdfmodel::PdfObj& pageDictionary);

}  // namespace PDFPageResourceResolver
}  // namespace media_compression
