// A whole PDF from outside: the destination inventory gives its text or
// throws its own failure, never anything else, and so does one destination
// value of each page's link annotations.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media_compression/pdf_semantic_destination_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    const auto document = pdfmodel::Document::openBytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    try {
        PDFSemanticDestinationInventory(*document, PDFCompressionCancellationContext::disabled()).inventory();
    } catch (const PDFSemanticDestinationInventory::Failure&) {
    }
    for (std::size_t index = 0; index < document->pageCount(); ++index) {
        const auto annotations = document->page(index).get("Annots");
        const auto count = annotations ? annotations->arraySize().value_or(0) : 0;
        for (std::size_t item = 0; item < count && item < 64; ++item) {
            const auto annotation = annotations->at(item);
            const auto destination = annotation ? annotation->get("Dest") : std::nullopt;
            if (!destination) continue;
            try {
                PDFSemanticDestinationInventory(*document, PDFCompressionCancellationContext::disabled())
                    .canonical(*destination, 0);
            } catch (const PDFSemanticDestinationInventory::Failure&) {
            }
        }
    }
    return 0;
}
