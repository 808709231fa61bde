// A whole PDF from outside: the outline and parent-tree validators answer
// without throwing, the image-stream inventory lets nothing out without a
// cancellation and agrees with itself, and the frame-header reader stays
// inside the input when the input itself is taken as JPEG bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media_compression/pdf_image_stream_consistency_inventory.hpp"
#include "media_compression/pdf_outline_topology_validator.hpp"
#include "media_compression/pdf_tagged_structure_parent_validator.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (const auto components = PDFImageStreamConsistencyInventory::jpegComponents(bytes); components && *components > 255)
        std::abort();

    const auto document = pdfmodel::Document::openBytes(bytes);
    if (!document) return 0;
    const auto never = PDFCompressionCancellationContext::disabled();
    if (PDFOutlineTopologyValidator::validate(*document) != PDFOutlineTopologyValidator::validate(*document)) std::abort();
    if (PDFTaggedStructureParentValidator::validate(*document, never) !=
        PDFTaggedStructureParentValidator::validate(*document, never))
        std::abort();

    const auto first = PDFImageStreamConsistencyInventory::of(*document, never);
    const auto second = PDFImageStreamConsistencyInventory::of(*document, never);
    // Every mismatch and every undeterminable image is a relevant one.
    const auto accounted = static_cast<std::int64_t>(first.mismatches.size()) + first.undeterminableImages;
    if (accounted > first.relevantImages) std::abort();
    if (first.mismatches != second.mismatches || first.relevantImages != second.relevantImages ||
        first.traversalWasLimited != second.traversalWasLimited)
        std::abort();
    if (!first.mismatchesAreCovered(second) || !first.mismatchesAreCovered(first)) std::abort();
    return 0;
}
