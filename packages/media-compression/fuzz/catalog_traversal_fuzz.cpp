// A whole PDF from outside: the facade opens it or refuses it, and each
// question of the catalog traversal ends with an answer, never an exception.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media_compression/pdf_catalog_feature_traversal.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    const auto document = pdfmodel::Document::openBytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    const pdfmodel::PdfObj catalog = document->catalog();
    PDFCatalogFeatureTraversal traversal;
    traversal.containsSignature(catalog);
    traversal.containsJavaScript(catalog);
    traversal.containsEmbeddedFile(catalog);
    traversal.containsUninspectedGraphics(catalog, [](const pdfmodel::PdfObj& dictionary) {
        return dictionary.has("Width");
    });
    for (std::size_t index = 0; index < document->pageCount(); ++index) pdfmodel::objectIdentity(document->page(index));
    return 0;
}
