// A whole PDF from outside: every indirect object (the first 4,096) gets its
// canonical text, its object-reference text, its resources text, its
// structure text and its text as a number tree, and the document its name
// trees, tagged structure and per page (the first 64) its associated files,
// or the inventory's own failure, never anything else.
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
        for (int operation = 0; operation < 5; ++operation) {
            inventory.reset(SemanticPDFInventory::Budget::standard);
            try {
                if (operation == 0) inventory.semanticValue(object, 0);
                else if (operation == 1) inventory.objectReferenceValue(object, 0);
                else if (operation == 2) inventory.resourceValuesFingerprint(object, 0);
                else if (operation == 3) inventory.structureValue(object, 0);
                else inventory.parentTree(object, 0);
            } catch (const SemanticPDFInventory::Failure&) {
            }
        }
    }
    const auto documentLevel = [&](const auto& operation) {
        try {
            operation();
        } catch (const SemanticPDFInventory::Failure&) {
        }
    };
    documentLevel([&] { inventory.otherNameTrees(); });
    documentLevel([&] { inventory.taggedStructure(); });
    for (std::size_t page = 0; page < document->pageCount() && page < 64; ++page)
        documentLevel([&] { inventory.resourceAttachments(page); });
    return 0;
}
