// Whole runs whose result is a copy of the source: a document the analysis
// keeps, no usable tool, no candidate meaningfully smaller, every
// candidate failing, a candidate whose text differs. And the main road
// without any tool: a pure scan won by the engine's own raster candidate.
// Every published file is one new "<UUID>-compressed.pdf" and nothing of
// the run is left behind.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer_fixtures.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "media_compression/pdf_compression_result_publication.hpp"
#include "pipeline_fixture.hpp"
#include "support_testing/files.hpp"

namespace media_compression {
namespace {

using namespace testing::pipeline;
using testing::Json;
using Publication = PDFCompressionResultPublication;
using Stage = PDFCompressionCandidateObservation::Stage;

// One row of the kept-original table: setUp fills a fresh bench and returns the source's path, the
// run gets settings, and the remaining fields say what the loop expects of the result. Rows are
// filled by position, so a field added or moved here shifts the values in each row, and the two
// neighbouring bools would swap without a compile error.
struct KeptCase {
    const char* what;
    std::function<std::string(PipelineBench&)> setUp;  // returns the source
    PDFCompressionSettings settings;
    // Checked twice: after "Original kept: " in the strategy text, and alone as the last
    // diagnostic.
    std::string reason;
    std::vector<Phase> phases;
    // Whether any tool command may run (probes included).
    bool toolsRun = true;
    // Whether the observer hears at least one candidate at the screen stage. It is compared for
    // equality, so false demands that none was screened.
    bool screened = false;
    // A line the diagnostics must hold besides the reason.
    std::string diagnosticPrefix;
};

PDFCompressionSettings keepSmaller(bool keep) {
    PDFCompressionSettings settings;
    settings.keepSmaller = keep;
    return settings;
}

TEST(CompressionPipeline, EveryKeptOriginalRoadPublishesAValidatedCopyOfTheSource) {
    // How far a run gets before it keeps the source: a verdict of the analysis skips generation, a
    // run without candidates to judge skips validation, and a run whose candidates all fail still
    // passes through validating. Each road ends in done, because keeping the original is a
    // success.
    const std::vector<Phase> analysisOnly = {Phase::analyzing, Phase::done};
    const std::vector<Phase> planned = {Phase::analyzing, Phase::generatingCandidates, Phase::done};
    const std::vector<Phase> all = {Phase::analyzing, Phase::generatingCandidates, Phase::validating, Phase::done};
    const std::vector<KeptCase> cases = {
        {"an attachment the inventory cannot verify",
         [](PipelineBench& bench) {
             // Both tools are installed although none may run, so the empty command list comes
             // from the analysis verdict and not from missing tools.
             bench.installTool("gs");
             bench.installTool("mutool");
             return bench.writeSource("Anhang.pdf", testing::unverifiableAttachmentDocument());
         },
         keepSmaller(true), "embeddedFiles", analysisOnly, false, false, ""},
        {"no usable tool on a born-digital document",
         [](PipelineBench& bench) { return bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024")); },
         keepSmaller(true), std::string(Publication::noToolReason), planned, false, false, ""},
        {"the only candidate saves 500 of 100 KiB",
         [](PipelineBench& bench) {
             // The candidate is 101,900 bytes against 102,400, a saving of about 0.5 percent. It
             // is written beside the source, not into the output folder, so the check for a single
             // published file doesn't see it.
             const std::string smaller = bench.writeSource("kleiner.pdf", textPDF("Rechnung 2024", 102'400 - 500));
             bench.installTool("gs", {{"writeFile", smaller}});
             return bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024", 102'400));
         },
         keepSmaller(true), std::string(Publication::savingsReason), all, true, false, ""},
        {"every candidate fails to generate, even under keepSmaller",
         [](PipelineBench& bench) {
             const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024"));
             // Installed twice on purpose: the plan depends on the tools found, so plain fakes
             // must exist before the candidate ids can be read. Only then can the failures be
             // keyed by output name and the fakes installed again with them.
             bench.installTool("gs");
             bench.installTool("mutool");
             Json failing = Json::object();
             for (const auto& candidate : bench.plan(source))
                 failing[candidate.id + ".pdf"] = {{"failWith", "kaputt"}};
             // Both fakes get the same map, which saves sorting the planned candidates by tool.
             bench.installTool("gs", failing);
             bench.installTool("mutool", failing);
             return source;
         },
         keepSmaller(true), std::string(Publication::noCandidateReason), all, true, false,
         "Ghostscript adaptive: generation failed: "},
        {"the candidate changed one word",
         [](PipelineBench& bench) {
             // Neither file is padded, so the two are almost the same size. With keepSmaller off
             // the candidate is still screened, and the differing word is what rules it out.
             const std::string changed = bench.writeSource("geaendert.pdf", textPDF("Mahnung 2024"));
             bench.installTool("gs", {{"writeFile", changed}});
             return bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024"));
         },
         keepSmaller(false), std::string(Publication::noCandidateReason), all, true, true,
         "Ghostscript adaptive: sampled "},
        // A third smaller, so the savings rule lets it through: its refusal,
        // not the savings, is the reason.
        {"a much smaller candidate changed one word, under keepSmaller",
         [](PipelineBench& bench) {
             const std::string changed = bench.writeSource("geaendert.pdf", textPDF("Mahnung 2024", 20'000));
             bench.installTool("gs", {{"writeFile", changed}});
             return bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024", 30'000));
         },
         keepSmaller(true), std::string(Publication::noCandidateReason), all, true, true,
         "Ghostscript adaptive: sampled "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bench for each row keeps tools, outputs and recorded phases from leaking into the
        // next one.
        PipelineBench bench;
        // Must come before bench.pipeline(), which builds its toolchain from the fakes installed
        // at that moment.
        const std::string source = c.setUp(bench);
        // Read before the run, so that the comparison at the end can show the source was left
        // untouched.
        const std::string sourceBytes = support::testing::readFile(source);
        const auto result = bench.run(bench.pipeline(), source, c.settings);

        EXPECT_TRUE(result.keptOriginal());
        EXPECT_EQ(result.usedStrategy(), "Original kept: " + c.reason);
        // Guards back() on an empty list. A failure here leaves the whole test, so the later rows
        // are not run.
        ASSERT_FALSE(result.diagnostics().empty());
        EXPECT_EQ(result.diagnostics().back(), c.reason);
        if (!c.diagnosticPrefix.empty()) {
            EXPECT_TRUE(anyLineStartsWith(result.diagnostics(), c.diagnosticPrefix))
                << ::testing::PrintToString(result.diagnostics());
        }
        EXPECT_EQ(bench.phases, c.phases);
        if (!c.toolsRun) {
            // The bench probes its tools through a separate runner while building the toolchain,
            // so this list holds only commands started through the pipeline's runner.
            EXPECT_TRUE(bench.runner->commands.empty());
        }
        EXPECT_EQ(!bench.observed(Stage::screen).empty(), c.screened);

        // Comparing the whole listing proves both that the reported file exists and that nothing
        // else lies beside it.
        ASSERT_EQ(bench.outputs(), std::vector<std::string>{result.fileURL().lastPathComponent()});
        EXPECT_TRUE(isEngineOutputName(result.fileURL().lastPathComponent()));
        EXPECT_EQ(support::testing::sha256sumOf(result.fileURL().path()), support::testing::sha256sumOf(source));
        EXPECT_EQ(result.outputRevision().contentDigest, result.sourceRevision().contentDigest);
        EXPECT_EQ(result.sizeBytes(), static_cast<std::int64_t>(sourceBytes.size()));
        EXPECT_EQ(support::testing::readFile(source), sourceBytes);
        EXPECT_TRUE(bench.runFolders().empty());
    }
}

// The kept bytes come from the run's private snapshot, never again from
// the source's path: a source rewritten while the publication copy starts
// leaves the published copy the bytes the run analysed.
TEST(CompressionPipeline, AKeptOriginalIsCopiedFromTheSnapshotNotFromTheSourcePath) {
    PipelineBench bench;
    const std::string original = testing::unverifiableAttachmentDocument();
    const std::string source = bench.writeSource("Anhang.pdf", original);
    std::string rewritten = original;
    // Both words have five letters, so the file keeps its length and only its content tells the
    // versions apart. If the fixture lost the word, find would return npos and replace would throw
    // instead of letting the test pass unnoticed.
    rewritten.replace(rewritten.find("Hallo"), 5, "Hullo");
    auto pipeline = bench.pipeline();
    // The hook fires after the analysis, as the copy for publication begins, so a copy taken from
    // the source's path would pick up the rewritten bytes.
    pipeline.onPublicationCopyStart = [&](std::int64_t) { support::testing::writeFile(source, rewritten); };

    const auto result = bench.run(pipeline, source);

    EXPECT_TRUE(result.keptOriginal());
    EXPECT_EQ(result.usedStrategy(), "Original kept: embeddedFiles");
    ASSERT_EQ(bench.outputs(), std::vector<std::string>{result.fileURL().lastPathComponent()});
    // Compared with the bytes in memory, since the file at the source's path has changed by now.
    EXPECT_EQ(support::testing::readFile(result.fileURL().path()), original);
    EXPECT_EQ(result.outputRevision().contentDigest, result.sourceRevision().contentDigest);
    // Proves that the hook really ran; without it the checks above would pass even if nothing had
    // been rewritten.
    EXPECT_EQ(support::testing::readFile(source), rewritten);
    EXPECT_TRUE(bench.runFolders().empty());
}

// The main road with no tool at all: only the engine's raster candidate
// can run, and it wins. The caller's suffix never shapes the name.
TEST(CompressionPipeline, APureScanWithoutToolsIsWonByTheNativeRasterCandidate) {
    PipelineBench bench;
    const std::string source = bench.folder / "Scan.pdf";
    document_workflow::testing::PDFWriter()
        .scannedPage({"Rechnung 4711", "Betrag 119,00 EUR"}, 200)
        .scannedPage({"Seite 2"}, 200)
        .writeTo(source);
    const std::string sourceBytes = support::testing::readFile(source);
    PDFCompressionSettings settings;
    // A suffix unlike the engine's own "-compressed", so the name check below would fail if it
    // reached the published name.
    settings.fileSuffix = "_klein";

    const auto result = bench.run(bench.pipeline(), source, settings);

    EXPECT_FALSE(result.keptOriginal()) << ::testing::PrintToString(result.diagnostics());
    EXPECT_EQ(result.usedStrategy(), "Scan raster optimization");
    EXPECT_EQ(result.pageCount(), 2);
    EXPECT_EQ(result.outputFileExtension(), "pdf");
    EXPECT_LT(result.sizeBytes(), static_cast<std::int64_t>(sourceBytes.size()));
    EXPECT_EQ(bench.phases,
              (std::vector<Phase>{Phase::analyzing, Phase::generatingCandidates, Phase::validating, Phase::done}));
    ASSERT_EQ(bench.outputs(), std::vector<std::string>{result.fileURL().lastPathComponent()});
    EXPECT_TRUE(isEngineOutputName(result.fileURL().lastPathComponent()));
    // The digest is computed afresh from the published file, so the recorded revision is held
    // against what is really on disk.
    EXPECT_EQ(support::testing::sha256sumOf(result.fileURL().path()), result.outputRevision().contentDigest);
    EXPECT_EQ(result.sizeBytes(), result.outputRevision().size);
    EXPECT_EQ(result.sourceRevision().contentDigest, support::testing::sha256sumOf(source));
    EXPECT_EQ(support::testing::readFile(source), sourceBytes);
    EXPECT_TRUE(bench.runner->commands.empty());
    EXPECT_TRUE(bench.runFolders().empty());
    // The winner passed both validations before it was published.
    const auto full = bench.observed(Stage::fullValidation);
    // Needed before back(), which is undefined on an empty vector.
    ASSERT_FALSE(full.empty());
    // rfind with position 0 matches only at the start, so this is a prefix test: the last
    // candidate heard at full validation must have an id beginning with this text, whatever
    // follows it.
    EXPECT_EQ(full.back().rfind("native-scan-raster-v2", 0), 0u);
}

}  // namespace
}  // namespace media_compression
