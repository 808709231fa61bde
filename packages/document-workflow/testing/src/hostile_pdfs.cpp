/*
 * Builds compact PDFs as strings that ask a reader for far more work or memory than their own size
 * suggests: forms that draw each other twice per level, and an image whose declared dimensions are
 * independent of its data. Both builders collect object bodies in a vector where index i becomes
 * object i + 1, so the object numbers written into the bodies depend on the push order. The
 * finished vector goes to document(), which adds headers, offsets and trailer.
 */
#include <charconv>
#include <string>
#include <vector>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include "document_workflow_testing/pdf_writer.hpp"

namespace document_workflow::testing {
namespace {

std::string number(long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

// A cross-reference offset has a fixed width of ten digits, so 1234 becomes 0000001234; the offset
// must not need more digits than that.
std::string padded(std::size_t offset) {
    std::string digits = number(static_cast<long long>(offset));
    return std::string(10 - digits.size(), '0') + digits;
}

// Objects 1... in order, with a cross-reference table and object 1 as the
// catalog.
std::string document(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, because the table must point at the first digit of
        // its "n 0 obj" header.
        offsets.push_back(pdf.size());
        pdf += number(static_cast<long long>(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t table = pdf.size();
    pdf += "xref\n0 " + number(static_cast<long long>(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) pdf += padded(offset) + " 00000 n \n";
    pdf += "trailer\n<< /Size " + number(static_cast<long long>(objects.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + number(static_cast<long long>(table)) + "\n%%EOF\n";
    return pdf;
}

std::string stream(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + number(static_cast<long long>(data.size())) + " >>\nstream\n" + data +
           "\nendstream";
}

std::string deflated(const std::string& data) {
    Pl_Buffer buffer("deflated");
    Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // The compressor holds back data until finish(), and the buffer can be read only after that.
    flate.finish();
    const auto bytes = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

}  // namespace

// Every form except the last draws its successor twice, so the text form is drawn 2^(levels - 1)
// times: 20 levels make 524288 drawings from 25 objects. At least one level is needed, since the
// page content names object 6.
std::string formFanOutPDF(int levels) {
    // 1 catalog, 2 page tree, 3 page, 4 font, 5 page content, 6... forms.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /X0 6 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        stream("", "/X0 Do"),
    };
    for (int level = 0; level < levels; ++level) {
        const long long object = 6 + level;
        const bool last = level == levels - 1;
        const std::string resources = last ? "<< /Font << /F 4 0 R >> >>"
                                           : "<< /XObject << /X " + number(object + 1) + " 0 R >> >>";
        const std::string content = last ? "BT /F 10 Tf 100 400 Td (Rechnung) Tj ET" : "/X Do 1 0 0 1 1 0 cm /X Do";
        objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources " + resources, content));
    }
    return document(objects);
}

// The image stream inflates to 100000 bytes whatever width and height say; 10000 by 10000 declares
// 100 million. The pages share image object 3 and content object 4, so a further page costs one
// small dictionary.
std::string giantDeclaredImagePDF(int pages, int width, int height) {
    // 1 catalog, 2 page tree, 3 image, 4 content, 5... pages.
    std::string kids;
    for (int page = 0; page < pages; ++page) kids += number(5 + page) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + number(pages) + " >>",
        stream("/Type /XObject /Subtype /Image /Width " + number(width) + " /Height " + number(height) +
                   " /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode",
               deflated(std::string(100000, '\x80'))),
        stream("", "q 595 0 0 842 0 0 cm /Im0 Do Q"),
    };
    for (int page = 0; page < pages; ++page)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 3 0 R "
                          ">> >> /Contents 4 0 R >>");
    return document(objects);
}

}  // namespace document_workflow::testing
