// Documents that break the reader helper: each ends as an unread item with
// the helper's own reason, the pass goes on to the next file, and none of
// them is read again while it stays the same.
#include <gtest/gtest.h>

#include <string>

#include "document_workflow/pdf_reader_process.hpp"
#include "document_workflow_testing/reader_setup.hpp"
#include "scan_pass_fixture.hpp"

namespace vaderuzuze {
namespace {

using namespace testing;
using document_workflow::testing::ScopedPDFReaderSetup;

TEST_F(ScanPassTest, ADocumentThatBreaksTheReaderEndsUnreadAndTheNextFileIsRead) {
    document_workflow::PDFReaderSetup seams;
    seams.program = PDF_READER_WITH_TEST_SEAMS_PATH;
    seams.limits.cpuSecondsBase = 1;
    seams.limits.cpuSecondsPerPage = 0;
    seams.limits.cpuSecondsCeiling = 1;
    ScopedPDFReaderSetup reader(seams);

    addFolder("Eingang");
    pass(-30);
    // Read in the order of their names: the invoice comes after both.
    writePDF("Eingang/a-absturz.pdf", -60,
             document_workflow::testing::PDFWriter().textLines({document_workflow::testing::kCrashProbe}).data());
    writePDF("Eingang/b-formulare.pdf", -60, document_workflow::testing::formFanOutPDF(22));
    writePDF("Eingang/c-rechnung.pdf", -60);
    pass(0);
    pass(2.1);

    const LibraryItem crashed = requireItem("Eingang/a-absturz.pdf");
    EXPECT_EQ(crashed.state, LibraryItemState::waiting);
    EXPECT_EQ(crashed.reason, "Nicht gelesen: Das Leseprogramm ist beim Lesen der PDF abgestürzt.");
    const LibraryItem tooComplex = requireItem("Eingang/b-formulare.pdf");
    EXPECT_EQ(tooComplex.state, LibraryItemState::waiting);
    EXPECT_EQ(tooComplex.reason, "Nicht gelesen: Die PDF ist zu aufwendig, um sie zu lesen.");
    const LibraryItem invoice = requireItem("Eingang/c-rechnung.pdf");
    EXPECT_EQ(invoice.state, LibraryItemState::ready);
    EXPECT_EQ(invoice.proposedName, kInvoiceName);
    EXPECT_EQ(invoice.reason, kInvoiceReason);

    // Unchanged files are not read again: with no helper to be had, any
    // reading would change a reason.
    document_workflow::PDFReaderSetup none;
    none.program = files / "no-reader-here";
    ScopedPDFReaderSetup noReader(none);
    pass(4.2);
    for (const LibraryItem& before : {crashed, tooComplex, invoice}) {
        const LibraryItem after = requireItem(before.sourceURL.lastPathComponent().insert(0, "Eingang/"));
        EXPECT_EQ(after.reason, before.reason);
        EXPECT_EQ(after.state, before.state);
        EXPECT_EQ(after.stamp, before.stamp);
    }
}

}  // namespace
}  // namespace vaderuzuze
