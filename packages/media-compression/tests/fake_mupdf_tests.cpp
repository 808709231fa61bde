// The compiled fake mutool the MuPDF stages are tested with: discovered as
// MuPDF 1.28 where Debian's 1.21 is refused, each script's effect done on
// real PDFs that qpdf accepts, and behaviours keyed by output or script, so
// that candidates of one run folder each get their own.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_output_monitoring.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "staged_generation_fixture.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using State = PDFCompressionToolState;
using testing::processorFailure;
using namespace testing::staged;

// Checks the fake mutool that stands in for MuPDF in other tests, from discovery through its
// scripts to its configured behaviours. The tests start it as a real process through the system
// runner or the bench's runner, then look at the files it leaves. Scripts are judged on a real PDF
// by qpdf, by rendering and by the Info entries. Behaviours are chosen by the name of the output
// file, so they must be installed before the candidates run.
TEST(FakeMuPDF, IsDiscoveredAsMuPDF128WhereDebiansMuPDFIsTooOld) {
    support::testing::TemporaryFolder folder;
    const std::string fake = testing::installFakeTool(folder.path(), "mutool");
    const auto discover = [&](const std::string& path) {
        // PATH is the one value that differs between the two discoveries, so it alone decides
        // which mutool is found.
        const PDFCompressionEnvironment environment{{"HOME", folder.path()}, {"TMPDIR", folder.path()},
                                                    {"LANG", "de_DE.UTF-8"}, {"PATH", path}};
        return PDFCompressionToolDiscovery({}, environment, std::make_shared<SystemPDFCompressionCommandRunner>(), {})
            .discover()
            .mupdf;
    };
    // The slash binds before the plus, so this gives the folder's bin followed by /usr/bin. The
    // fake comes first and must win even where Debian's mutool is installed as well.
    const auto withFake = discover(folder / "bin" + ":/usr/bin");
    EXPECT_EQ(withFake.state, State::available);
    EXPECT_EQ(withFake.version, "1.28.0");
    EXPECT_EQ(withFake.executableURL, support::FileURL::fromPath(fake));

    // The skip stands after the checks of the fake, so those still count on a machine without
    // Debian's mutool.
    if (!std::filesystem::exists("/usr/bin/mutool")) GTEST_SKIP() << "Debian's mutool is not installed";
    const auto debian = discover("/usr/bin");
    EXPECT_EQ(debian.state, State::unsupportedVersion);
    ASSERT_TRUE(debian.version.has_value());
    // A search for the last match that may start no later than position 0 is a prefix test: 1.21.1
    // would pass, 11.21 would not.
    EXPECT_EQ(debian.version->rfind("1.21", 0), 0u) << *debian.version;
}

// The Info entries the facade reads, null-valued ones included.
std::vector<std::string> infoEntries(const std::string& pdf) {
    const auto document = pdfmodel::Document::open(pdf);
    // Each way of failing gives its own word, so a broken file cannot pass for one that has no
    // Info entries, which gives an empty list.
    if (!document) return {"unreadable"};
    const auto info = document->trailer().get("Info");
    if (!info) return {};
    std::vector<std::string> shown;
    const auto entries = pdfmodel::rawEntries(*info);
    if (!entries) return {"no dictionary"};
    for (const auto& [key, value] : *entries) shown.push_back(key + (value.is(pdfmodel::PdfType::null) ? "=null" : ""));
    return shown;
}

TEST(FakeMuPDF, DoesWhatEachScriptPromisesOnRealPDFs) {
    StagedBench bench;
    testing::PDFFixtureBuilder builder;
    builder.addContentPage("0 0 1 rg 72 72 200 200 re f");
    // The two null entries are there for normalize-info to remove; Author has a value and must
    // survive.
    builder.setInfo("<< /Title null /Author (Buchhaltung) /Subject null >>");
    const std::string source = bench.folder / "info.pdf";
    support::testing::writeFile(source, builder.bytes());
    // Proves that the nulls really reach the file, since otherwise their absence after
    // normalize-info would show nothing. The entries come out sorted by key, not in the order
    // written above.
    ASSERT_EQ(infoEntries(source), (std::vector<std::string>{"Author", "Subject=null", "Title=null"}));

    const std::string scripts[] = {"normalize-info", "normalize-bilevel-images", "recompress-streams",
                                   "recompress-icc-gray-jpeg", "downsample-soft-masks"};
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        const std::string out = bench.folder / script + ".pdf";
        // The output exists but is empty before the run, so a script that wrote nothing would
        // leave a file that is no PDF and fail the qpdf check.
        support::testing::writeFile(out, "");
        const std::vector<std::string> options =
            script == "recompress-icc-gray-jpeg" ? std::vector<std::string>{"--subsample-dpi", "216,180", "--jpeg-quality", "72"}
                                                 : std::vector<std::string>{};
        // The order matters: run, the script, its options if it has some, then input and output
        // last.
        std::vector<std::string> arguments{bench.mutool, "run", bench.folder / script + ".js"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {source, out});
        SystemPDFCompressionCommandRunner().run(PDFCompressionCommand(
            arguments, support::FileURL::fromPath(bench.folder.path(), true), testing::toolEnvironment(), 30));
        EXPECT_TRUE(qpdfAccepts(out));
        // Whatever a script rewrites inside the file, the pages must look the same as in the
        // source.
        EXPECT_EQ(testing::rendering(out), testing::rendering(source));
        if (script == "normalize-info") {
            EXPECT_EQ(infoEntries(out), (std::vector<std::string>{"Author"}));
        }
    }
    // A script the engine does not have is no silent copy.
    const std::string out = bench.folder / "unknown.pdf";
    // A plain copy would satisfy the qpdf and rendering checks above, so an unknown script has to
    // fail outright to be noticed.
    EXPECT_EQ(processorFailure([&] {
                  SystemPDFCompressionCommandRunner().run(
                      PDFCompressionCommand({bench.mutool, "run", bench.folder / "subset-fonts.js", source, out},
                                            support::FileURL::fromPath(bench.folder.path(), true),
                                            testing::toolEnvironment(), 30));
              }),
              Case::processFailed);
}

TEST(FakeMuPDF, CandidatesOfOneRunFolderGetTheirOwnBehaviour) {
    StagedBench bench;
    // Written before the runs so that an appended line can be told from the original text.
    const std::string other = bench.folder / "winner.pdf";
    support::testing::writeFile(other, "unchanged");
    const std::string given = bench.folder / "given.pdf";
    support::testing::writeFile(given, "%PDF-1.7 given bytes");
    // Keyed by output name; c7 has no entry and so shows what the fake does by default.
    bench.installMuPDF({{"c1.pdf", {{"failWith", "c1 geht nicht"}}},
                        {"c2.pdf", {{"outputMode", "renameTemporary"}, {"changeFile", other}}},
                        {"c3.pdf", {{"outputMode", "empty"}}},
                        {"c4.pdf", {{"writeFile", given}}},
                        {"c5.pdf", {{"outputBytes", 2 * MiB}}},
                        {"c6.pdf", {{"sleepSeconds", 5}}}});

    enum class Outcome { failed, validPDF, empty, givenBytes, overLimit, timedOut };
    struct Row {
        const char* id;
        Outcome outcome;
    };
    const Row rows[] = {{"c1", Outcome::failed},     {"c2", Outcome::validPDF},  {"c3", Outcome::empty},
                        {"c4", Outcome::givenBytes}, {"c5", Outcome::overLimit}, {"c6", Outcome::timedOut},
                        {"c7", Outcome::validPDF}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const auto [url, descriptor] = bench.run.candidate(row.id);
        // The limits are what make two rows fail: c5 writes 2 MiB against a maximum of 1 MiB, and
        // c6 sleeps 5 seconds against a timeout of 1. Other rows get 30 seconds, so a slow machine
        // does not turn them into timeouts.
        const PDFCompressionCommand command({bench.mutool, "clean", "-gggg", bench.source, url.path()},
                                            support::FileURL::fromPath(bench.runFolder(), true),
                                            testing::toolEnvironment(), row.outcome == Outcome::timedOut ? 1.0 : 30.0, url,
                                            1 * MiB, descriptor, true);
        try {
            bench.runner->run(command);
            // Reached only when the run returned without an error, so a row that should have
            // failed is caught here.
            EXPECT_TRUE(row.outcome == Outcome::validPDF || row.outcome == Outcome::empty ||
                        row.outcome == Outcome::givenBytes);
        } catch (const PDFCompressionProcessorError& error) {
            EXPECT_EQ(error.errorCase(), row.outcome == Outcome::timedOut ? Case::processTimedOut : Case::processFailed);
            if (row.outcome == Outcome::failed) {
                EXPECT_NE(error.text().find("c1 geht nicht"), std::string::npos);
            }
        } catch (const PDFCompressionOutputMonitoringFailure& failure) {
            EXPECT_EQ(row.outcome, Outcome::overLimit);
        }
        if (row.outcome == Outcome::validPDF) {
            EXPECT_TRUE(qpdfAccepts(url.path()));
            // The fake wrote c2 through a temporary file and renamed it, so nothing may be left
            // under the temporary name.
            EXPECT_FALSE(std::filesystem::exists(url.path() + ".tmp"));
        }
        if (row.outcome == Outcome::empty) {
            // An empty output is not an error for the runner; judging the content is left to its
            // caller.
            EXPECT_EQ(std::filesystem::file_size(url.path()), 0u);
        }
        if (row.outcome == Outcome::givenBytes) {
            EXPECT_EQ(support::testing::readFile(url.path()), "%PDF-1.7 given bytes");
        }
    }
    // Only c2 changed the other file.
    EXPECT_EQ(support::testing::readFile(other), "unchangedchanged by the fake tool\n");
}

}  // namespace
}  // namespace media_compression
