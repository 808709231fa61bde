// The benchmark corpus path checks on a real folder tree with links.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_benchmark_path_safety.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

namespace safety = PDFBenchmarkPathSafety;
using Kind = PDFBenchmarkPathSafetyError::Kind;

// What a row of the table expects and what a check really raised, in one form. An empty optional
// of it stands for an accepted path.
struct Refusal {
    Kind kind;
    std::string path;
};

// The refusal a check raises, or none.
std::optional<Refusal> refusalOf(const std::function<void()>& check) {
    try {
        // Other exceptions pass through. A plain std::system_error, which a missing path raises,
        // would therefore leave the row loop and end the test, so those checks use EXPECT_THROW
        // after the loop.
        check();
    } catch (const PDFBenchmarkPathSafetyError& error) {
        // The prefix carries its own ": " separator, so the path follows it directly. EXPECT
        // rather than ASSERT lets the refusal still be returned to the caller.
        EXPECT_EQ(error.description(), std::string(PDFBenchmarkPathSafetyError::prefix(error.kind())) + error.path());
        EXPECT_EQ(error.domain(), kPDFBenchmarkPathSafetyErrorDomain);
        return Refusal{error.kind(), error.path()};
    }
    return std::nullopt;
}

// Builds one folder tree, then runs a table of checks against it through refusalOf, comparing both
// the kind of refusal and the path it reports.
TEST(BenchmarkPathSafety, RefusesLinksEscapesAndWrongKinds) {
    support::testing::TemporaryFolder folder;
    // folder/corpus/{case/{in.pdf, deep/x.pdf}, report.json-dir/, sub/}, folder/corpusc/x.pdf,
    // folder/linked -> folder, corpus/case/link.pdf -> in.pdf, corpus/case/dangling.pdf -> missing.
    const std::string root = folder / "corpus";
    std::filesystem::create_directories(root + "/case/deep");
    // Stays empty: the row for sub/report.json expects its position to be refused although no such
    // file exists.
    std::filesystem::create_directories(root + "/sub");
    // A folder named like a report and placed directly in the root, so that only its kind can be
    // the reason to refuse it.
    std::filesystem::create_directories(root + "/folder.json");
    // Shares the leading characters of "corpus", so comparing the paths as plain strings would
    // wrongly place corpusc/x.pdf inside the root.
    std::filesystem::create_directories(folder / "corpusc");
    support::testing::writeFile(root + "/case/in.pdf", "%PDF");
    support::testing::writeFile(root + "/case/deep/x.pdf", "%PDF");
    // Used twice: accepted as a report, refused as a case folder because it is a file.
    support::testing::writeFile(root + "/report.json", "{}");
    support::testing::writeFile(folder / "corpusc/x.pdf", "%PDF");
    support::testing::writeFile(folder / "plain", "");
    // The link points to the folder that holds it, so linked/corpus is the real corpus. Paths
    // through it are refused for the link alone, and the refusal names the path unresolved.
    ASSERT_EQ(::symlink(folder.path().c_str(), (folder / "linked").c_str()), 0);
    ASSERT_EQ(::symlink("in.pdf", (root + "/case/link.pdf").c_str()), 0);
    // symlink does not need its target to exist. A check that follows links would take this for a
    // missing file, which the optional input check reports as false instead of refusing.
    ASSERT_EQ(::symlink("missing.pdf", (root + "/case/dangling.pdf").c_str()), 0);
    // "." and the empty part drop out and "case/.." cancels, leaving the root. This also needs a
    // temporary folder whose own path has no link; the rows below compare against paths built from
    // it.
    ASSERT_EQ(safety::canonicalRoot(root + "/./case/..//"), root);

    struct Row {
        const char* name;
        std::function<void()> check;
        std::optional<Refusal> refusal;
    };
    // The lambdas capture the folder and root by reference and run only in the loop below.
    const std::vector<Row> rows = {
        {"root through a linked parent", [&] { safety::canonicalRoot(folder / "linked/corpus"); }, Refusal{Kind::symbolicLink, folder / "linked/corpus"}},
        {"root that is a link", [&] { safety::canonicalRoot(folder / "linked"); }, Refusal{Kind::symbolicLink, folder / "linked"}},
        {"root that is a regular file", [&] { safety::canonicalRoot(folder / "plain"); }, Refusal{Kind::notDirectory, folder / "plain"}},
        {"case folder", [&] { safety::validateCaseDirectory(root + "/case", root); }, std::nullopt},
        {"case folder two levels down", [&] { safety::validateCaseDirectory(root + "/case/deep", root); }, Refusal{Kind::outsideRoot, root + "/case/deep"}},
        {"the root as a case folder", [&] { safety::validateCaseDirectory(root, root); }, Refusal{Kind::outsideRoot, root}},
        {"a file as a case folder", [&] { safety::validateCaseDirectory(root + "/report.json", root); }, Refusal{Kind::notDirectory, root + "/report.json"}},
        {"a case folder reached by ..", [&] { safety::validateCaseDirectory(root + "/case/deep/../../sub", root); }, std::nullopt},
        {"input at any depth", [&] { safety::validateInputFile(root + "/case/deep/x.pdf", root); }, std::nullopt},
        {"/a/b does not contain /a/bc/x", [&] { safety::validateInputFile(folder / "corpusc/x.pdf", root); }, Refusal{Kind::outsideRoot, folder / "corpusc/x.pdf"}},
        {"input escaping by ..", [&] { safety::validateInputFile(root + "/../corpusc/x.pdf", root); }, Refusal{Kind::outsideRoot, folder / "corpusc/x.pdf"}},
        {"input linking inside the root", [&] { safety::validateInputFile(root + "/case/link.pdf", root); }, Refusal{Kind::symbolicLink, root + "/case/link.pdf"}},
        {"input through a linked folder", [&] { safety::validateInputFile(folder / "linked/corpus/case/in.pdf", root); }, Refusal{Kind::symbolicLink, folder / "linked/corpus/case/in.pdf"}},
        {"a folder as input", [&] { safety::validateInputFile(root + "/case", root); }, Refusal{Kind::notRegularFile, root + "/case"}},
        {"report in the root", [&] { safety::validateReportDestination(root + "/report.json", root); }, std::nullopt},
        {"missing report", [&] { safety::validateReportDestination(root + "/new.json", root); }, std::nullopt},
        {"report in a subfolder", [&] { safety::validateReportDestination(root + "/sub/report.json", root); }, Refusal{Kind::reportNotDirectChild, root + "/sub/report.json"}},
        {"report that is a folder", [&] { safety::validateReportDestination(root + "/folder.json", root); }, Refusal{Kind::notRegularFile, root + "/folder.json"}},
        {"report that is a dangling link", [&] {
             // Created when the row runs. A failed ASSERT returns from the lambda only; refusalOf
             // then yields no refusal and the row fails.
             ASSERT_EQ(::symlink("nowhere", (root + "/dangling.json").c_str()), 0);
             safety::validateReportDestination(root + "/dangling.json", root);
         }, Refusal{Kind::symbolicLink, root + "/dangling.json"}},
        {"dangling optional input", [&] { safety::validateOptionalInputFile(root + "/case/dangling.pdf", root); }, Refusal{Kind::symbolicLink, root + "/case/dangling.pdf"}},
    };
    for (const auto& row : rows) {
        // Names the row in failures, those from inside refusalOf included.
        SCOPED_TRACE(row.name);
        const auto refusal = refusalOf(row.check);
        // Makes the dereferences of row.refusal below valid: past this line both are set or both
        // are empty. A mismatch ends the test and skips the remaining rows.
        ASSERT_EQ(refusal.has_value(), row.refusal.has_value());
        if (!refusal) continue;
        EXPECT_EQ(refusal->kind, row.refusal->kind);
        EXPECT_EQ(refusal->path, row.refusal->path);
    }

    // A missing optional input is an ordinary false, while the same path as a required input
    // throws below.
    EXPECT_FALSE(safety::validateOptionalInputFile(root + "/case/missing.pdf", root));
    EXPECT_TRUE(safety::validateOptionalInputFile(root + "/case/in.pdf", root));
    EXPECT_THROW(safety::canonicalRoot(folder / "missing"), std::system_error);
    EXPECT_THROW(safety::validateInputFile(root + "/case/missing.pdf", root), std::system_error);
    // Pins the literal wording, which refusalOf cannot do because it compares the description with
    // prefix() itself.
    EXPECT_EQ(PDFBenchmarkPathSafetyError(Kind::reportNotDirectChild, "/r/x").description(),
              "report.json must be a direct child of the benchmark root: /r/x");
}

}  // namespace
}  // namespace media_compression
