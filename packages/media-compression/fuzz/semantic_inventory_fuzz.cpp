// A whole PDF from outside: every indirect object (the first 512) gets its
// canonical text, its object-reference text, its resources text, its
// structure text and its text as a number tree, and the document its name
// trees, tagged structure, catalog, Info and outline texts and per page (the
// first 64) its associated files, page keys and annotations (both as the
// original and as the candidate against itself), or the failures of the
// inventories these texts delegate to, never anything else. Each object may
// spend a whole node budget, so the sweep stops at 512 objects: with 4,096,
// the 4,097-node destination tree took 5.7 s under the fuzz preset, against
// 0.7 s now.
#include <cstddef>
#include <cstdint>
#include <string>

#include <qpdf/QPDF.hh>

#include "media_compression/pdf_semantic_destination_inventory.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdf_stream_free_semantic_guard.hpp"
#include "media_compression/pdf_thread_topology_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

namespace {

constexpr std::size_t kSweptObjects = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    const auto document = pdfmodel::Document::openBytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    std::size_t visited = 0;
    for (const auto& handle : document->qpdf().getAllObjects()) {
        if (++visited > kSweptObjects) break;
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
    const auto interactive = [&](const auto& operation) {
        try {
            operation();
        } catch (const SemanticPDFInventory::Failure&) {
        } catch (const PDFStreamFreeSemanticGuard::Failure&) {
        } catch (const PDFSemanticDestinationInventory::Failure&) {
        } catch (const PDFThreadTopologyInventory::Failure&) {
        }
    };
    interactive([&] { inventory.catalogSemantics({}); });
    interactive([&] { inventory.documentInfo(); });
    interactive([&] { inventory.outlines(); });
    for (std::size_t page = 0; page < document->pageCount() && page < 64; ++page) {
        documentLevel([&] { inventory.resourceAttachments(page); });
        interactive([&] { inventory.pageSemantics(page); });
        interactive([&] { inventory.annotations(page, std::nullopt, document->page(page), false); });
        interactive([&] { inventory.annotations(page, document->page(page), std::nullopt, true); });
    }
    return 0;
}
