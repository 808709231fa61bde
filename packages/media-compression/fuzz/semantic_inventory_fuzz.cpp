// A whole PDF from outside: every indirect object (the first 4,096) gets its
// canonical text, its object-reference text and its resources text, or the
// inventory's own failure, never anything else.
#include <cstddef>
#include <cstdint>
#include <string>

#include <qpdf/QPDF.hh>

#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    const auto document = pdfmodel::Document::openBytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    std::size_t visited = 0;
    for (const auto& handle : document->qpdf().getAllObjects()) {
        if (++visited > 4096) break;
        const pdfmodel::PdfObj object(handle);
        for (int operation = 0; operation < 3; ++operation) {
            inventory.reset(SemanticPDFInventory::Budget::standard);
            try {
                if (operation == 0) inventory.semanticValue(object, 0);
                else if (operation == 1) inventory.objectReferenceValue(object, 0);
                else inventory.resourceValuesFingerprint(object, 0);
            } catch (const SemanticPDFInventory::Failure&) {
            }
        }
    }
    return 0;
}
