#include "media_compression/pdf_image_document_writer.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "media_compression/pdf_byte_writer.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

// The header's second line marks the file as binary: "%" and four 0xFF bytes.
constexpr std::string_view kHeader = "%PDF-1.4\n%\xFF\xFF\xFF\xFF\n";


// Numbers go through to_chars: a C locale with a decimal comma (set by the
// application at start-up) never reaches a PDF.
std::string decimal(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string points(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    if (result.ec != std::errc()) throw PDFCompressionProcessorError::failedToCreateOutput();
    return std::string(buffer, result.ptr);
}

// An offset as ten zero-padded digits; offsets pass 2^31 long before the
// largest output limit.
std::string tenDigits(std::int64_t value) {
    std::string digits = decimal(value);
    if (digits.size() > 10) throw PDFCompressionProcessorError::failedToCreateOutput();
    return std::string(10 - digits.size(), '0') + digits;
}

struct DocumentState {
    PDFByteWriter& writer;
    std::vector<std::int64_t> offsets;
};

template <typename Body>
void appendObject(std::int64_t number, DocumentState& state, Body&& body) {
    state.offsets[static_cast<std::size_t>(number)] = state.writer.offset();
    state.writer.append(decimal(number) + " 0 obj\n");
    body();
    state.writer.append("endobj\n");
}

std::string imageName(std::int64_t pageIndex) { return "Im" + decimal(pageIndex + 1); }

void appendPage(const RasterizedPDFPage& page, std::int64_t pageIndex, DocumentState& state) {
    const std::int64_t pageObject = 3 * pageIndex + 3;
    const std::int64_t contentObject = pageObject + 1;
    const std::int64_t imageObject = pageObject + 2;
    const std::string name = imageName(pageIndex);
    const std::string width = points(page.widthPoints);
    const std::string height = points(page.heightPoints);
    appendObject(pageObject, state, [&] {
        std::string body = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height + "]";
        if (page.rotation != 0) body += " /Rotate " + decimal(page.rotation);
        body += " /Resources << /XObject << /" + name + " " + decimal(imageObject) + " 0 R >> >> /Contents " +
                decimal(contentObject) + " 0 R >>\n";
        state.writer.append(body);
    });
    appendObject(contentObject, state, [&] {
        const std::string content = "q\n" + width + " 0 0 " + height + " 0 0 cm\n/" + name + " Do\nQ\n";
        state.writer.append("<< /Length " + decimal(static_cast<std::int64_t>(content.size())) + " >>\nstream\n");
        state.writer.append(content);
        state.writer.append("endstream\n");
    });
    appendObject(imageObject, state, [&] {
        const char* space = page.colorMode == RasterizedPDFColorMode::grayscale ? "/DeviceGray" : "/DeviceRGB";
        state.writer.append("<< /Type /XObject /Subtype /Image /Width " + decimal(page.pixelWidth) + " /Height " +
                            decimal(page.pixelHeight) + " /ColorSpace " + space +
                            " /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                            decimal(static_cast<std::int64_t>(page.jpegData.size())) + " >>\nstream\n");
        state.writer.append(page.jpegData);
        // JPEG data does not end in a line feed of its own.
        state.writer.append("\nendstream\n");
    });
}

}  // namespace

void PDFImageDocumentWriter::writeDocument(std::int64_t pageCount, PDFByteWriter& writer,
                                           const PageProvider& pageProvider) {
    if (pageCount < 1) throw PDFCompressionProcessorError::failedToReadPDF();
    const std::int64_t objectCount = 3 * pageCount + 3;
    DocumentState state{writer, std::vector<std::int64_t>(static_cast<std::size_t>(objectCount), 0)};
    writer.append(kHeader);
    appendObject(1, state, [&] { writer.append("<< /Type /Catalog /Pages 2 0 R >>\n"); });
    appendObject(2, state, [&] {
        std::string body = "<< /Type /Pages /Kids [";
        for (std::int64_t i = 0; i < pageCount; ++i) {
            if (i > 0) body += ' ';
            body += decimal(3 * i + 3) + " 0 R";
        }
        body += "] /Count " + decimal(pageCount) + " >>\n";
        writer.append(body);
    });
    for (std::int64_t i = 0; i < pageCount; ++i) {
        support::throwIfCancelled();
        {
            // The page's pixels and JPEG bytes are gone before the next page
            // is rendered.
            support::throwIfCancelled();
            const RasterizedPDFPage page = pageProvider(i);
            appendPage(page, i, state);
        }
        support::throwIfCancelled();
    }
    const std::int64_t table = writer.offset();
    writer.append("xref\n0 " + decimal(objectCount) + "\n");
    writer.append("0000000000 65535 f \n");
    for (std::int64_t k = 1; k < objectCount; ++k)
        writer.append(tenDigits(state.offsets[static_cast<std::size_t>(k)]) + " 00000 n \n");
    writer.append("trailer\n<< /Size " + decimal(objectCount) + " /Root 1 0 R >>\nstartxref\n" + decimal(table) +
                  "\n%%EOF");
}

}  // namespace media_compression
