// The candidate loop and the selection of a whole run, with the fake gs
// and mutool: a failing tool is contained, a quarantined run folder stops
// generation but not validation, candidates are validated by size then
// id, the savings rule applies only under keepSmaller, the bilevel
// pre-stage runs only for Ghostscript, and a second run reuses the cache.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_page_validator.hpp"
#include "media_compression/pdf_compression_result_publication.hpp"
#include "pipeline_fixture.hpp"
#include "support_testing/files.hpp"

namespace media_compression {
namespace {

using namespace testing::pipeline;
using testing::Json;
using Stage = PDFCompressionCandidateObservation::Stage;
using Outcome = PDFCompressionCandidateObservation::Outcome;

// Keeps the order of the plan, so the result can be compared directly with the order of
// generation.
std::vector<std::string> idsOf(const std::vector<PDFCompressionCandidate>& plan) {
    std::vector<std::string> ids;
    for (const auto& candidate : plan) ids.push_back(candidate.id);
    return ids;
}

// Every candidate validated, however large.
PDFCompressionSettings validatingAll() {
    // Under keepSmaller a candidate that saves too little is dropped before its screen. Switching
    // that off lets tests watch the validation of every generated candidate.
    PDFCompressionSettings settings;
    settings.keepSmaller = false;
    return settings;
}

// Every page of every candidate refused, so that validation walks them all.
PDFCompressionPipeline::ValidationOverride refusingEverything(std::vector<std::string>* seen = nullptr) {
    // Replaces the real page validation. As nothing passes, no winner ends the walk early. If a
    // list is given, the candidates' paths are added to it; the closure keeps only the pointer, so
    // the list must outlive the pipeline's use of it.
    return [seen](const support::FileURL&, const support::FileURL& candidate, const std::vector<std::int64_t>&,
                  PDFCompressionMode) {
        if (seen) seen->push_back(candidate.path());
        return PDFCompressionPageValidationResult{PDFCompressionPageValidationResult::Kind::rejected, {"refused"}};
    };
}

// The plan is read first with tools that work, so that the fault can be tied to its first
// candidate. Everything after that candidate must go on as usual.
TEST(CompressionPipelineLoop, AFailingToolLeavesItsLineAndTheNextCandidateIsGenerated) {
    PipelineBench bench;
    const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024"));
    bench.installTool("gs");
    bench.installTool("mutool");
    const auto plan = bench.plan(source);
    // With a single candidate there would be no next one to generate.
    ASSERT_GE(plan.size(), 2u);
    const auto& failing = plan.front();
    // The behaviour is keyed by output file name, so the tool fails only when it writes this
    // candidate.
    bench.installTool(failing.tool == PDFCompressionCandidateTool::ghostscript ? "gs" : "mutool",
                      {{failing.id + ".pdf", {{"failWith", "Werkzeug kaputt"}}}});

    auto pipeline = bench.pipeline();
    pipeline.validationOverride = refusingEverything();
    const auto result = bench.run(pipeline, source, validatingAll());

    const std::string prefix = failing.strategyName + ": generation failed: ";
    // The line starts with the strategy name and must also carry the tool's own message, which is
    // looked for separately.
    const auto line = std::find_if(result.diagnostics().begin(), result.diagnostics().end(),
                                   [&](const std::string& text) { return text.rfind(prefix, 0) == 0; });
    ASSERT_NE(line, result.diagnostics().end()) << ::testing::PrintToString(result.diagnostics());
    EXPECT_NE(line->find("Werkzeug kaputt"), std::string::npos) << *line;
    // The failed candidate counts as an observed generation too, so the list equals the whole
    // plan; only its outcome tells it apart.
    EXPECT_EQ(bench.observed(Stage::generation), idsOf(plan));
    EXPECT_EQ(bench.observations.front().outcome, Outcome::failed);
    // The others were generated and validated.
    EXPECT_EQ(bench.observed(Stage::screen).size(), plan.size() - 1);
}

// The remnant appears at the second of at least three candidates, which leaves one before it to
// validate and one after it that must not be generated.
TEST(CompressionPipelineLoop, AQuarantineStopsGenerationButTheEarlierCandidatesAreStillValidated) {
    PipelineBench bench;
    const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024"));
    bench.installTool("gs");
    bench.installTool("mutool");
    const auto plan = bench.plan(source);
    ASSERT_GE(plan.size(), 3u);
    // The remnant is set up through mutool, so the second candidate has to be one that MuPDF
    // makes.
    ASSERT_EQ(plan[1].tool, PDFCompressionCandidateTool::mupdf);
    // MuPDF leaves its temporary file beside the second candidate.
    bench.installTool("mutool", {{plan[1].id + ".pdf", {{"outputMode", "leaveTemporary"}}}});

    auto pipeline = bench.pipeline();
    pipeline.validationOverride = refusingEverything();
    const auto result = bench.run(pipeline, source, validatingAll());

    EXPECT_TRUE(anyLineStartsWith(result.diagnostics(), "Workspace quarantined after an unverifiable tool remnant; "
                                                        "no further candidates were generated"))
        << ::testing::PrintToString(result.diagnostics());
    // Generation ends with the candidate that left the remnant; it was started, so it is still in
    // the list.
    EXPECT_EQ(bench.observed(Stage::generation), (std::vector<std::string>{plan[0].id, plan[1].id}));
    for (const auto& run : bench.candidateRuns())
        for (std::size_t later = 2; later < plan.size(); ++later)
            EXPECT_EQ(testing::staged::argumentsOf(run).back().find(plan[later].id), std::string::npos);
    // The second candidate is not validated, as it left the remnant. The first was finished before
    // and still gets its screen.
    EXPECT_EQ(bench.observed(Stage::screen), std::vector<std::string>{plan[0].id});
    EXPECT_EQ(result.diagnostics().back(), PDFCompressionResultPublication::noCandidateReason);
}

// Both candidate files are smaller than the source, and the one with the lowest id gets the larger
// file. An order by id alone would put it first and an order by size must put it last, so the two
// rules can be told apart.
TEST(CompressionPipelineLoop, CandidatesAreValidatedBySizeThenIdNotInPlanOrder) {
    PipelineBench bench;
    const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024", 8000));
    const std::string equal = bench.writeSource("gleich.pdf", textPDF("Rechnung 2024", 6000));
    const std::string larger = bench.writeSource("groesser.pdf", textPDF("Rechnung 2024", 7000));
    bench.installTool("gs");
    bench.installTool("mutool");
    const auto plan = bench.plan(source);
    ASSERT_GE(plan.size(), 3u);
    auto byID = idsOf(plan);
    std::sort(byID.begin(), byID.end());
    ASSERT_NE(byID, idsOf(plan)) << "the plan is in id order already; the test would show nothing";
    // The first id is larger than all others; every other one has the same size.
    Json behaviour = Json::object();
    for (const auto& candidate : plan)
        behaviour[candidate.id + ".pdf"] = {{"writeFile", candidate.id == byID.front() ? larger : equal}};
    // Both tools get the whole table, since a candidate may be made by either of them.
    bench.installTool("gs", behaviour);
    bench.installTool("mutool", behaviour);

    auto pipeline = bench.pipeline();
    pipeline.validationOverride = refusingEverything();
    bench.run(pipeline, source, validatingAll());

    // With ids a, b and c, where a is the larger file, the expected order is b, c, a: equal sizes
    // by id, then the larger one.
    std::vector<std::string> expected(byID.begin() + 1, byID.end());
    expected.push_back(byID.front());
    EXPECT_EQ(bench.observed(Stage::screen), expected);
}

// The only candidate is 10,000 bytes larger than its source. The rule asks for a saving of max(2%
// of 20,000, 1 KiB) = max(400, 1024) = 1024 bytes, so under keepSmaller the original is kept;
// without it the larger file is published.
TEST(CompressionPipelineLoop, TheSavingsRuleAppliesOnlyUnderKeepSmaller) {
    struct Case {
        bool keepSmaller;
        bool published;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.keepSmaller);
        PipelineBench bench;
        const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024", 20'000));
        const std::string larger = bench.writeSource("groesser.pdf", textPDF("Rechnung 2024", 30'000));
        // This behaviour names no output file, so it holds for whatever gs is asked to write.
        bench.installTool("gs", {{"writeFile", larger}});
        PDFCompressionSettings settings;
        settings.keepSmaller = c.keepSmaller;

        const auto result = bench.run(bench.pipeline(), source, settings);

        EXPECT_EQ(result.keptOriginal(), !c.published) << ::testing::PrintToString(result.diagnostics());
        if (c.published) {
            EXPECT_EQ(result.usedStrategy(), "Ghostscript adaptive");
            EXPECT_EQ(result.sizeBytes(), 30'000);
            // Equal digests show that the published file is the candidate byte for byte.
            EXPECT_EQ(support::testing::sha256sumOf(result.fileURL().path()), support::testing::sha256sumOf(larger));
        } else {
            EXPECT_EQ(result.usedStrategy(), "Original kept: Savings were below max(2%, 1 KiB)");
            // The size decides before validation starts, so no page is compared for a candidate
            // that cannot be used.
            EXPECT_TRUE(bench.observed(Stage::screen).empty());
        }
        // Keeping the original also leaves one output file, so there is a result to hand over in
        // both cases.
        EXPECT_EQ(bench.outputs().size(), 1u);
    }
}

// A page with a line of text and an image of one bit per pixel. Eight pixels fill one byte per
// row, so the two rows need exactly the two bytes given. The image is added first because the
// page's resources refer to it by object number.
std::string bilevelDocument() {
    testing::PDFFixtureBuilder builder;
    const int image = builder.addStreamWithLength(
        "/Type /XObject /Subtype /Image /Width 8 /Height 2 /BitsPerComponent 1 /ColorSpace /DeviceGray",
        std::string("\xAA\x55", 2));
    builder.addContentPage("BT /F1 24 Tf 72 700 Td (Rechnung 2024) Tj ET q 200 0 0 50 72 500 cm /Im1 Do Q",
                           "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                           "/XObject << /Im1 " +
                               std::to_string(image) + " 0 R >> >>");
    return builder.bytes();
}

// The same document runs once with mutool alone and once with gs as well, so the only difference
// is whether the plan can hold a Ghostscript candidate.
TEST(CompressionPipelineLoop, TheBilevelPreStageRunsOnlyWhenAGhostscriptCandidateIsPlanned) {
    for (const bool withGhostscript : {false, true}) {
        SCOPED_TRACE(withGhostscript);
        PipelineBench bench;
        const std::string source = bench.writeSource("Rechnung.pdf", bilevelDocument());
        bench.installTool("mutool");
        if (withGhostscript) bench.installTool("gs");
        auto pipeline = bench.pipeline();
        pipeline.validationOverride = refusingEverything();

        bench.run(pipeline, source);

        std::size_t bilevelRuns = 0;
        std::vector<std::string> ghostscriptInputs;
        for (const auto& run : bench.candidateRuns()) {
            const auto arguments = testing::staged::argumentsOf(run);
            // The stage runs through a tool like the candidates do, so it is recognised by its
            // name within any of the arguments.
            const bool bilevel = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
                return argument.find("normalize-bilevel-images") != std::string::npos;
            });
            if (bilevel) ++bilevelRuns;
            // The input is the last argument of a gs call, and the check below relies on that.
            if (std::filesystem::path(arguments.front()).filename() == "gs") ghostscriptInputs.push_back(arguments.back());
        }
        // The stage runs once for the whole run, and its output serves every Ghostscript
        // candidate.
        EXPECT_EQ(bilevelRuns, withGhostscript ? 1u : 0u);
        // Ghostscript reads the bilevel stage's output, never the snapshot.
        for (const auto& input : ghostscriptInputs)
            EXPECT_NE(input.find("mupdf-bilevel-normalization-v1"), std::string::npos) << input;
        // Without this the loop above would also pass when gs was never called.
        EXPECT_EQ(ghostscriptInputs.empty(), !withGhostscript);
    }
}

// Both runs use one pipeline and the same source and settings, so the second can take the
// candidate from the cache. The recorded tool runs add up over both, which is why an unchanged
// count proves that no tool was started again.
TEST(CompressionPipelineLoop, ASecondRunInTheSameProcessReusesTheCandidateCache) {
    PipelineBench bench;
    const std::string source = bench.writeSource("Rechnung.pdf", textPDF("Rechnung 2024", 20'000));
    const std::string larger = bench.writeSource("groesser.pdf", textPDF("Rechnung 2024", 30'000));
    bench.installTool("gs", {{"writeFile", larger}});
    PDFCompressionSettings settings;
    // The candidate is larger than its source, so under keepSmaller the original would be kept
    // instead of the cached file.
    settings.keepSmaller = false;
    const auto pipeline = bench.pipeline();

    const auto first = bench.run(pipeline, source, settings);
    const auto runsAfterFirst = bench.candidateRuns().size();
    const auto second = bench.run(pipeline, source, settings);

    // Without at least one tool run at first, the equal counts below would say nothing.
    EXPECT_GE(runsAfterFirst, 1u);
    EXPECT_EQ(bench.candidateRuns().size(), runsAfterFirst);
    EXPECT_TRUE(anyLineStartsWith(second.diagnostics(), "Ghostscript adaptive: reused bounded candidate cache"))
        << ::testing::PrintToString(second.diagnostics());
    EXPECT_FALSE(anyLineStartsWith(first.diagnostics(), "Ghostscript adaptive: reused bounded candidate cache"));
    EXPECT_FALSE(second.keptOriginal());
    // Reuse covers generation, not publication: the content is the same, but the second run writes
    // a file of its own, which makes two outputs.
    EXPECT_EQ(second.outputRevision().contentDigest, first.outputRevision().contentDigest);
    EXPECT_NE(second.fileURL(), first.fileURL());
    EXPECT_EQ(bench.outputs().size(), 2u);
}

}  // namespace
}  // namespace media_compression
