// Content-stream bytes from outside as the one content stream of a one-page
// PDF whose fixed resources hold an image, a form, a form that draws itself
// and a PostScript XObject: the scan returns, with a painted ratio in
// [0, 1] and images placed within reason, and lets no exception out.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media_compression/pdf_content_stream_scanner.hpp"
#include "media_compression/pdf_tagged_content_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

namespace {

// Builds a complete classic PDF of eight objects around the input, with real offsets, so that
// parsing does not depend on a repair of the file. Only object 4, the page's content stream,
// varies with the input.
std::string onePagePDF(const std::uint8_t* data, std::size_t size) {
    // The explicit size keeps zero bytes in the input. The /Length below is this same size, so an
    // "endstream" inside the input does not end the stream early.
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject << "
        "/Im 5 0 R /Fm 6 0 R /Self 7 0 R /PS 8 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 300 /Height 150 /BitsPerComponent 8 /ColorSpace /DeviceGray "
        "/Length 1 >>\nstream\n\x80\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 5 5] /Length 17 >>\nstream\n"
        "0 0 10 10 re f Q\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Self 7 0 R /Im 5 0 R >> >> "
        "/Length 15 >>\nstream\n/Self Do /Im Do\nendstream",
        "<< /Type /XObject /Subtype /PS /Length 8 >>\nstream\nshowpage\nendstream",
    };
    std::string pdf = "%PDF-1.7\n";
    std::string offsets;
    int number = 1;
    for (const auto& body : objects) {
        // Taken before the object is appended, because the entry must point at the first digit of
        // "N 0 obj". Object 1 starts at 9, right after the nine header bytes, and gets "0000000009
        // 00000 n " plus a newline: the 20 bytes an xref entry must have.
        const std::string offset = std::to_string(pdf.size());
        offsets += std::string(10 - offset.size(), '0') + offset + " 00000 n \n";
        pdf += std::to_string(number++) + " 0 obj\n" + body + "\nendobj\n";
    }
    // Also taken before appending, since startxref must give the position of the word "xref". The
    // 9 in the subsection and in /Size counts the eight objects and the free entry 0, so another
    // object changes both.
    const std::string table = std::to_string(pdf.size());
    pdf += "xref\n0 9\n0000000000 65535 f \n" + offsets + "trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n" + table +
           "\n%%EOF\n";
    return pdf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace media_compression;
    const auto document = pdfmodel::Document::openBytes(onePagePDF(data, size));
    if (!document || document->pageCount() != 1) return 0;
    PDFJPEGInspection inspection(1000);
    const auto inventory = PDFContentStreamInventory::inspect(
        document->page(0), Rect{0, 0, 200, 200}, 1, PDFCompressionCancellationContext::disabled(), &inspection);
    const double ratio = inventory.paintedVectorAreaRatio;
    // Written as a negated range so that NaN, for which every comparison is false, aborts too.
    if (!(ratio >= 0 && ratio <= 1)) std::abort();
    for (const auto& image : inventory.images)
        if (std::isnan(image.effectiveDPI) || image.effectiveDPI < 0) std::abort();

    const auto disabled = PDFCompressionCancellationContext::disabled();
    const auto events = PDFTaggedContentInventory::inspect(document->page(0), false, disabled);
    const auto withGroups = PDFTaggedContentInventory::inspect(document->page(0), true, disabled);
    // The optional-content events only add to the list (and to its budgets).
    if (withGroups) {
        if (!events) std::abort();
        std::vector<std::string> withoutGroups;
        // Dropping the events that begin with "XOBJECT:" must give back the plain list in the same
        // order: A, XOBJECT:x, B has to leave A, B.
        for (const auto& event : *withGroups)
            if (event.rfind("XOBJECT:", 0) != 0) withoutGroups.push_back(event);
        if (withoutGroups != *events) std::abort();
    }
    return 0;
}
