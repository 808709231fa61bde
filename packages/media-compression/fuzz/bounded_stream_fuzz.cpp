// One stream object from outside (dictionary, "stream", data, "endstream"),
// read by qpdf as object 3 of a small file: the bounded copy answers data
// within both limits or nothing, and lets no exception out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <qpdf/QPDF.hh>

#include "media_compression/pdf_bounded_stream_data.hpp"

namespace {

constexpr std::int64_t kEncodedLimit = 1 << 20;
constexpr std::int64_t kDecodedLimit = 4 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    std::string file = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                       "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n3 0 obj\n";
    file.append(reinterpret_cast<const char*>(data), size);
    file += "\nendobj\ntrailer\n<< /Root 1 0 R /Size 4 >>\n%%EOF\n";
    QPDF document;
    document.setSuppressWarnings(true);
    QPDFObjectHandle stream;
    try {
        document.processMemoryFile("fuzz input", file.data(), file.size());
        stream = document.getObjectByID(3, 0);
    } catch (const std::exception&) {
        return 0;  // qpdf refuses the file: nothing of ours to run
    }
    const auto result = PDFBoundedStreamData::copy(pdfmodel::PdfObj(stream), kEncodedLimit, kDecodedLimit);
    if (result && result->data.size() > static_cast<std::size_t>(kDecodedLimit)) std::abort();
    return 0;
}
