// The three structure checks over documents nobody here wrote (shared
// invoices, Ghostscript's outlines) and over rewrites of them by qpdf and
// MuPDF: the checks must answer the same for both, and a rewrite may
// introduce no JPEG inconsistency.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_image_stream_consistency_inventory.hpp"
#include "media_compression/pdf_outline_topology_validator.hpp"
#include "media_compression/pdf_tagged_structure_parent_validator.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "shared_invoices.hpp"

namespace media_compression {
namespace {

namespace fs = std::filesystem;

// One document's answers from the three checks. The first two are plain pass or fail, while the
// image check keeps its whole inventory, because the invoice test compares counts and mismatches
// between two documents and not just a verdict.
struct Verdicts {
    bool outline;
    bool parentTree;
    PDFImageStreamConsistencyInventory images;
};

Verdicts checks(const pdfmodel::Document& document) {
    const auto never = PDFCompressionCancellationContext::disabled();
    // The braces fill the fields in declaration order. Both leading values are bool, so swapping
    // them would still compile and only mislabel the results.
    return {PDFOutlineTopologyValidator::validate(document), PDFTaggedStructureParentValidator::validate(document, never),
            PDFImageStreamConsistencyInventory::of(document, never)};
}

TEST(StructureChecksOnRealDocuments, InvoicesAgreeWithTheirQpdfRewrites) {
    const auto folder = testing::sharedInvoiceFolder();
    // A checkout without the shared invoices skips this test instead of failing it.
    if (!folder) GTEST_SKIP() << "shared/fixtures/invoices not found beside " << VZ_REPOSITORY_ROOT;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(*folder))
        if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    ASSERT_FALSE(files.empty());
    // Directory iteration has no specified order; sorting keeps the order of reported failures the
    // same from run to run.
    std::sort(files.begin(), files.end());
    // The set must exercise the checks: tagged documents and JPEG images.
    int tagged = 0;
    std::int64_t jpegImages = 0;
    for (const auto& file : files) {
        const std::string bytes = support::testing::readFile(file.string());
        const auto original = pdfmodel::Document::openBytes(bytes);
        const auto rewrite = pdfmodel::Document::openBytes(testing::rewrittenByQpdf(bytes, true));
        // Both optionals are dereferenced below, so a file that does not open ends the whole test
        // here and not only its own round.
        ASSERT_TRUE(original && rewrite) << file;
        const Verdicts before = checks(*original);
        const Verdicts after = checks(*rewrite);
        tagged += original->catalog().has("StructTreeRoot") ? 1 : 0;
        jpegImages += before.images.relevantImages;
        // The outline verdict only has to be the same on both sides. The parent tree verdict must
        // in addition be true for the original, as the last expectation in this loop asks.
        EXPECT_EQ(after.outline, before.outline) << file;
        EXPECT_EQ(after.parentTree, before.parentTree) << file;
        // The counts compared next describe the whole document only if neither traversal was cut
        // short.
        EXPECT_FALSE(before.images.traversalWasLimited) << file;
        EXPECT_FALSE(after.images.traversalWasLimited) << file;
        EXPECT_EQ(after.images.relevantImages, before.images.relevantImages) << file;
        EXPECT_EQ(after.images.undeterminableImages, before.images.undeterminableImages) << file;
        // Asked in one direction only, unlike the equalities above: the rewrite is measured
        // against the original, not the original against the rewrite.
        EXPECT_TRUE(after.images.mismatchesAreCovered(before.images)) << file;
        EXPECT_TRUE(before.parentTree) << file;
    }
    EXPECT_GT(tagged, 0);
    EXPECT_GT(jpegImages, 0);
}

// A file made by a shell command in a folder of its own from "in.ps" or
// "in.pdf", read back from "out.pdf".
std::string made(const std::string& inputName, const std::string& input, const std::string& command) {
    support::testing::TemporaryFolder folder;
    support::testing::writeFile(folder / inputName, input);
    // The command runs inside the folder, so it can use bare file names. The path is quoted, but
    // the command goes to the shell as written. Its output is discarded, so a failure shows only
    // the command's text.
    const std::string line =
        "cd " + support::testing::shellQuoted(folder.path()) + " && " + command + " >/dev/null 2>&1";
    // ASSERT needs a function returning void, so this is an EXPECT and the read below still runs
    // after a failure. A tool that is not installed also ends in a nonzero status and fails the
    // test.
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
    return support::testing::readFile(folder / "out.pdf");
}

// The pdfmark order builds the tree, as each /Count claims the items that follow. Kapitel 1 takes
// the two Abschnitt items, Abschnitt 1.2 takes the Unterabschnitt, and its negative count makes it
// closed. Kapitel 2 is then back on the top level.
TEST(StructureChecksOnRealDocuments, GhostscriptOutlinesAreWellLinked) {
    // Open and closed items on three levels.
    const std::string program =
        "[/Title (Kapitel 1) /Count 2 /Page 1 /OUT pdfmark\n"
        "[/Title (Abschnitt 1.1) /Page 1 /OUT pdfmark\n"
        "[/Title (Abschnitt 1.2) /Count -1 /Page 1 /OUT pdfmark\n"
        "[/Title (Unterabschnitt) /Page 1 /OUT pdfmark\n"
        "[/Title (Kapitel 2) /Page 1 /OUT pdfmark\n"
        "/Helvetica findfont 12 scalefont setfont 72 720 moveto (Inhalt) show showpage\n";
    const std::string outlined =
        made("in.ps", program, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o out.pdf in.ps");
    // The qpdf and MuPDF rows both start from the same Ghostscript output, so all three documents
    // carry one outline written by three different programs.
    const struct {
        const char* what;
        std::string pdf;
    } documents[] = {
        {"gs", outlined},
        {"qpdf with object streams", testing::rewrittenByQpdf(outlined, true)},
        {"mutool clean", made("in.pdf", outlined, "mutool clean -gggg in.pdf out.pdf")},
    };
    for (const auto& document : documents) {
        const auto opened = pdfmodel::Document::openBytes(document.pdf);
        ASSERT_TRUE(opened) << document.what;
        // Without this, a tool that dropped the outline would leave the check below with no links
        // to judge.
        ASSERT_TRUE(opened->catalog().has("Outlines")) << document.what;
        EXPECT_TRUE(PDFOutlineTopologyValidator::validate(*opened)) << document.what;
    }
}

}  // namespace
}  // namespace media_compression
