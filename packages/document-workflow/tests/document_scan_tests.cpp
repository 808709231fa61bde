/*
 * Runs DocumentScan::scan over real temporary folders and compares the records, skip counts, notes
 * and errors it gives. The fixture fills a fresh folder for each of its tests with readable PDFs
 * next to damaged, locked, hidden and special entries. The test for undecodable names builds its
 * own folder, because its counts would otherwise mix with the fixture's. Expected sizes and
 * digests are taken from the files on disk, so they follow whatever the PDF writer produces.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "document_workflow/document_scan.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {
namespace {

using support::FileURL;
using testing::PDFWriter;

std::int64_t sizeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_size;
}

class DocumentScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders come first, since writing a file does not create its parent. The one called
        // ordner.pdf is a folder with a PDF's name.
        for (const char* folder : {"sub", "X.app", ".versteckt", "ordner.pdf"})
            ::mkdir((root_ / folder).c_str(), 0755);
        PDFWriter().textLines({"Rechnung"}).documentTitle("Rechnung März").writeTo(root_ / "a.pdf");
        PDFWriter().textLines({"Beleg"}).writeTo(root_ / "B.PDF");
        PDFWriter().textLines({"eins"}).textLines({"zwei"}).writeTo(root_ / "sub/d.pdf");
        PDFWriter().textLines({"im Paket"}).writeTo(root_ / "X.app/e.pdf");
        PDFWriter().textLines({"versteckt"}).writeTo(root_ / ".c.pdf");
        PDFWriter().textLines({"versteckt"}).writeTo(root_ / ".versteckt/f.pdf");
        support::testing::writeFile(root_ / "notes.txt", "Notizen");
        // Breaks off inside its first object, with neither cross-reference table nor trailer.
        support::testing::writeFile(root_ / "kaputt.pdf", "%PDF-1.4\n1 0 obj\n<< /Type");
        support::testing::writeFile(root_ / "gesperrt.pdf",
                                    testing::withUserPassword(PDFWriter().textLines({"geheim"}).data(), "geheim"));
        ::symlink((root_ / "a.pdf").c_str(), (root_ / "link.pdf").c_str());
        ::mkfifo((root_ / "pipe.pdf").c_str(), 0600);
    }

    support::testing::TemporaryFolder root_;
};

TEST_F(DocumentScanTest, ListsReadablePDFsByPathAndCountsTheUnreadable) {
    auto result = DocumentScan::scan(FileURL::fromPath(root_.path()));
    // The two are kaputt.pdf and gesperrt.pdf. The text file, the link, the pipe, the folder
    // ordner.pdf, the hidden entries and the contents of X.app are neither listed nor counted.
    EXPECT_EQ(result.skipped, 2);
    ScanResult expected;
    expected.skipped = 2;
    // Paths compare by byte, so the capital B (0x42) comes before the small a (0x61). The indices
    // 1 and 2 below depend on this order.
    for (const char* name : {"B.PDF", "a.pdf", "sub/d.pdf"}) {
        std::string path = root_ / name;
        expected.documents.push_back(DocumentRecord{FileURL::fromPath(path), sizeOf(path),
                                                    support::testing::sha256sumOf(path), std::nullopt, 1});
    }
    expected.documents[1].title = "Rechnung März";
    expected.documents[2].pages = 2;
    EXPECT_EQ(result, expected);
}

// A name that is no UTF-8 cannot be stored, but the user must learn that
// the file exists: a PDF name or a folder is noted by name (the undecodable
// byte as U+FFFD), at most five notes, and nothing of it is touched.
TEST(DocumentScanNames, EntriesWithUndecodableNamesAreNotedNotDropped) {
    support::testing::TemporaryFolder root;
    // 0xE4 opens a three-byte sequence in UTF-8, but the r after it is no continuation byte, so
    // the name cannot be decoded.
    const std::string march = root / "Rechnung_M\xE4rz.pdf";
    PDFWriter().textLines({"Rechnung"}).writeTo(march);
    // The digest from before the scan is compared again afterwards to show that the file's content
    // stayed the same.
    const std::string before = support::testing::sha256sumOf(march);
    PDFWriter().textLines({"lesbar"}).writeTo(root / "lesbar.pdf");
    ::mkdir((root / "Belege_\xFF").c_str(), 0755);
    PDFWriter().textLines({"darin"}).writeTo(root / "Belege_\xFF/innen.pdf");
    support::testing::writeFile(root / "Notiz_\xFF.txt", "keine PDF");
    support::testing::writeFile(root / ".versteckt_\xFF.pdf", "versteckt");

    auto result = DocumentScan::scan(FileURL::fromPath(root.path()));
    ASSERT_EQ(result.documents.size(), 1u);
    EXPECT_EQ(result.documents[0].id.path(), root / "lesbar.pdf");
    // Only the PDF with the bad name counts. The folder gets a note without adding to the count,
    // its content is not listed, and the text file and the hidden PDF bring neither.
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.notes, (std::vector<std::string>{
                                "Die Datei \u201EBelege_\uFFFD\u201C konnte nicht ge\u00F6ffnet werden, da der "
                                "Dateiname ung\u00FCltig ist.",
                                "Die Datei \u201ERechnung_M\uFFFDrz.pdf\u201C konnte nicht ge\u00F6ffnet werden, da "
                                "der Dateiname ung\u00FCltig ist.",
                            }));
    EXPECT_EQ(support::testing::sha256sumOf(march), before);

    // Six more bad PDF names raise the count from 1 to 7. With the folder that makes eight entries
    // worth a note, more than the limit, so the count goes on where the notes stop.
    for (char last = 'a'; last <= 'f'; ++last)
        PDFWriter().textLines({"mehr"}).writeTo(root / (std::string("Beleg_\xE4") + last + ".pdf"));
    result = DocumentScan::scan(FileURL::fromPath(root.path()));
    EXPECT_EQ(result.skipped, 7);
    EXPECT_EQ(result.notes.size(), ScanResult::kMaximumNotes);
}

TEST_F(DocumentScanTest, FolderThatCannotBeListedIsThePermissionError) {
    // A path that does not exist and one that is a plain file must end in the same error.
    for (const std::string& path : {root_ / "fehlt", root_ / "notes.txt"}) {
        SCOPED_TRACE(path);
        try {
            DocumentScan::scan(FileURL::fromPath(path, true));
            ADD_FAILURE() << "no error";
        } catch (const support::Error& error) {
            EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileReadNoPermission));
        }
    }
}

TEST_F(DocumentScanTest, StopRequestEndsTheScanWithCancellation) {
    std::stop_source stop;
    // Requested before the scan starts, so the outcome does not depend on timing.
    stop.request_stop();
    EXPECT_THROW(DocumentScan::scan(FileURL::fromPath(root_.path()), stop.get_token()), support::CancellationError);
}

}  // namespace
}  // namespace document_workflow
