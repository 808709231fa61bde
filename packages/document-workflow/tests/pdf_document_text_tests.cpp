// A whole document's text read through one text device gives every page
// exactly the text that poppler-cpp gives that page read on its own, also
// for a document whose output intent the text reading leaves aside, and
// leaves the file as it was.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

#include "document_workflow_testing/pdf_writer.hpp"
#include "pdf_document.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {
namespace {

using testing::PDFWriter;
using testing::PlacedText;

// The sRGB profile of Debian's Ghostscript, which the project installs.
constexpr const char* kSRGBProfile = "/usr/share/color/icc/ghostscript/srgb.icc";

TEST(DocumentText, ReadsEveryPageAsPopplerCppReadsThatPageAlone) {
    // Two cases share these pages, once plain and once with an output intent added, so both carry
    // the same text.
    const std::string threePages = PDFWriter()
                                       .textLines({"Rechnung Nr. 2024-0042", "Betrag 119,00 EUR"})
                                       .textLines({"Seite zwei", "Zahlbar ohne Abzug"})
                                       .textLines({"Seite drei"})
                                       .data();
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"three text pages", threePages},
        {"a picture page between text pages",
         PDFWriter()
             .textLines({"vorher"})
             .picturePage({2, 2, {0, 255, 255, 0}})
             .textPage({PlacedText{72, 770, 12, "nachher"}, PlacedText{300, 770, 12, "rechts daneben"}})
             .data()},
        {"letters outside Windows-1252", PDFWriter().textLines({"Grüße – 5 € · Ωmega ✓ 𝄞"}).data()},
        {"an output intent with its colour profile",
         testing::withOutputIntent(threePages, support::testing::readFile(kSRGBProfile))},
    };
    support::testing::TemporaryFolder folder;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string path = folder / "doc.pdf";
        support::testing::writeFile(path, testCase.data);
        // Declared before the document and the text device, which both get its raw descriptor, so
        // it is destroyed after them in each round.
        const support::UniqueFd fd = detail::openDocumentFile(path);
        const auto document = detail::loadPDFDocument(fd.get());
        ASSERT_TRUE(document);
        // One text object serves all pages of a case in order, so anything left over from page 0
        // would show up in the comparison for page 1.
        detail::DocumentText text(fd.get());
        ASSERT_TRUE(text.isOpen());
        std::string all;
        for (int index = 0; index < document->pages(); ++index) {
            const std::unique_ptr<poppler::page> page(document->create_page(index));
            ASSERT_TRUE(page);
            const std::string alone = detail::pageText(*page);
            EXPECT_EQ(text.pageText(index), alone) << "page " << index;
            all += alone;
        }
        // Two empty readings would agree as well, so the document as a whole must give some text.
        // A single page may give none.
        EXPECT_FALSE(all.empty());
        // Byte for byte, the file must still be what was written before the reading.
        EXPECT_EQ(support::testing::readFile(path), testCase.data);
    }
}

TEST(DocumentText, AFilePopplerCannotOpenIsNotOpen) {
    support::testing::TemporaryFolder folder;
    const std::string path = folder / "kaputt.pdf";
    // The first line is a PDF header, but no objects follow, so the failure comes from the content
    // and not from a missing file.
    support::testing::writeFile(path, "%PDF-1.7\nkein PDF\n");
    const support::UniqueFd fd = detail::openDocumentFile(path);
    // The failure has to show in isOpen(); an exception from the constructor would fail the test.
    // The temporary ends with this statement, while fd still holds the descriptor.
    EXPECT_FALSE(detail::DocumentText(fd.get()).isOpen());
}

}  // namespace
}  // namespace document_workflow
