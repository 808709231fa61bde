// A whole PDF from outside: every dictionary (the first 512 objects) gets
// the stream-free check, the first 64 the private-annotation fingerprint
// (each may decode up to 128 MiB of streams), and every one that carries a
// private dictionary its normalized fingerprint; every array, and the
// catalog's Threads, the thread text. Each ends in a text or its own
// failure, never anything else. The sweep stops at 512 objects, as the
// semantic inventory's does (the 4,097-node destination tree: 2.3 s under
// the fuzz preset with 4,096 objects, 0.6 s with 512).
#include <cstddef>
#include <cstdint>
#include <string>

#include <qpdf/QPDF.hh>

#include "media_compression/pdf_annotation_extension_inventory.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdf_stream_free_semantic_guard.hpp"
#include "media_compression/pdf_thread_topology_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

namespace {

using namespace media_compression;
using pdfmodel::PdfObj;
using pdfmodel::PdfType;

void threads(const pdfmodel::Document& document, const PdfObj& value) {
    try {
        PDFThreadTopologyInventory(document).canonical(value);
    } catch (const PDFThreadTopologyInventory::Failure&) {
    }
}

void fingerprint(SemanticPDFInventory& owner, const PdfObj& dictionary, const std::optional<PdfObj>& annotation) {
    owner.reset(SemanticPDFInventory::Budget::standard);
    try {
        PDFAnnotationExtensionInventory(owner, annotation, annotation, annotation).fingerprint(dictionary, 0);
    } catch (const SemanticPDFInventory::Failure&) {
    }
}

constexpr std::size_t kSweptObjects = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto document = pdfmodel::Document::openBytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    SemanticPDFInventory owner(*document, PDFCompressionCancellationContext::disabled());
    if (const auto value = document->catalog().get("Threads")) threads(*document, *value);
    std::size_t visited = 0;
    std::size_t fingerprinted = 0;
    for (const auto& handle : document->qpdf().getAllObjects()) {
        if (++visited > kSweptObjects) break;
        const PdfObj object(handle);
        if (object.is(PdfType::array)) threads(*document, object);
        if (!object.is(PdfType::dictionary)) continue;
        try {
            PDFStreamFreeSemanticGuard::validate(object);
        } catch (const PDFStreamFreeSemanticGuard::Failure&) {
        }
        if (++fingerprinted <= 64) fingerprint(owner, object, std::nullopt);
        const auto extension = object.get(kAnnotationExtensionKey);
        if (extension && extension->is(PdfType::dictionary)) fingerprint(owner, *extension, object);
    }
    return 0;
}
