#pragma once
// Documents for the analyzer's tests: pages written byte for byte, their
// encrypted copies, and an analysis of a file in a temporary folder.
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "media_compression/pdf_compression_analyzer.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support/file_url.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression::testing {

inline const std::string kHelvetica =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /Im1 3 0 R >> >>";
inline const std::string kTextLine = "BT /F1 12 Tf 72 720 Td (Rechnung 2024) Tj ET\n";

// A document whose object 3 is a 1 x 1 grey image (/Im1 in kHelvetica) and
// whose pages draw the given contents.
class AnalyzerDocument {
public:
    AnalyzerDocument() {
        builder.addStreamWithLength(
            "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "m");
    }
    int page(const std::string& content, const std::string& boxes = "/MediaBox [0 0 612 792]",
             const std::string& resources = kHelvetica) {
        return builder.addContentPage(content, resources, boxes);
    }
    std::string bytes() const { return builder.bytes(); }

    PDFFixtureBuilder builder;
};

// A text page carrying a file attachment annotation whose file lies in no
// embedded-files tree: an attachment no inventory can verify, so the
// analysis keeps the source and no tool runs.
inline std::string unverifiableAttachmentDocument() {
    AnalyzerDocument document;
    document.page(kTextLine,
                  "/MediaBox [0 0 612 792] /Annots [<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] "
                  "/FS 7 0 R >>]");
    document.builder.add("<< /Type /EmbeddedFile /Length 5 >> stream\nHallo\nendstream");
    document.builder.add("<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 6 0 R >> >>");
    return document.bytes();
}

// `pdf` encrypted with an owner password and, unless empty, a user password.
inline std::string encrypted(const std::string& pdf, bool allowCopying, bool allowPrinting,
                             const char* userPassword = "") {
    QPDF input;
    input.processMemoryFile("fixture", pdf.data(), pdf.size());
    QPDFWriter writer(input);
    writer.setOutputMemory();
    writer.setR6EncryptionParameters(userPassword, "owner", true, allowCopying, true, true, true, true,
                                     allowPrinting ? qpdf_r3p_full : qpdf_r3p_none, true);
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The analysis of `pdf` written to a file of its own.
inline PDFCompressionAnalysis analyzed(const std::string& pdf, const PDFCompressionAnalyzer& analyzer = {}) {
    support::testing::TemporaryFolder folder;
    support::testing::writeFile(folder / "source.pdf", pdf);
    return analyzer.analyze(support::FileURL::fromPath(folder / "source.pdf"));
}

}  // namespace media_compression::testing
