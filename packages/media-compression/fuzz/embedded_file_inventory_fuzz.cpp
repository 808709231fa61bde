// A whole PDF from outside: the embedded-file inventory answers verified,
// none or unsupported and never throws; a verified answer is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media_compression/pdf_embedded_file_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    const auto document = pdfmodel::Document::openBytes(std::string(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    const auto first = PDFEmbeddedFileInventory::inspect(document->catalog());
    const auto second = PDFEmbeddedFileInventory::inspect(document->catalog());
    if (!(first == second)) std::abort();
    return 0;
}
