#pragma once
// Whole compression runs through the pipeline's own entry: sources in a
// temporary folder, the fake gs and mutool (every run logged, each
// candidate told its part under its output's name), a toolchain naming
// exactly the tools installed, a runner that notes every command, and a
// run that records its progress phases and observations.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_analyzer.hpp"
#include "media_compression/pdf_compression_candidate_planner.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_pipeline.hpp"
#include "media_compression/pdf_compression_process_environment.hpp"
#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "publication_fixture.hpp"
#include "staged_generation_fixture.hpp"
#include "support/file_url.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"
#include "tool_fixture.hpp"

namespace media_compression::testing::pipeline {

using Phase = PDFCompressionProgressPhase;

struct PipelineBench {
    ScopedCacheFolder cacheFolder;
    support::testing::TemporaryFolder folder;
    std::string runLog = folder / "tool-runs.jsonl";
    std::string outputFolder = folder / "Ausgabe";
    std::shared_ptr<RecordingRunner> runner =
        std::make_shared<RecordingRunner>(std::make_shared<SystemPDFCompressionCommandRunner>());
    std::vector<Phase> phases;
    std::vector<PDFCompressionCandidateObservation> observations;

    // A fake tool ("gs" or "mutool") in folder/bin doing `behaviour`; every
    // run is logged.
    std::string installTool(const std::string& name, Json behaviour = Json::object()) {
        behaviour["runLog"] = runLog;
        return installFakeTool(folder.path(), name, behaviour);
    }
    // The installed fakes as a discovery finds them; the others missing.
    PDFCompressionToolchain toolchain() const {
        const PDFCompressionToolDiscovery discovery({}, PDFCompressionProcessEnvironment::current(),
                                                    std::make_shared<SystemPDFCompressionCommandRunner>());
        PDFCompressionToolchain found = PDFCompressionToolchain::missing(std::nullopt);
        const auto installed = [&](PDFCompressionTool tool, const std::string& name) {
            const std::string path = folder.path() + "/bin/" + name;
            return std::filesystem::exists(path)
                       ? discovery.installation(tool, support::FileURL::fromPath(path), std::nullopt)
                       : found[tool];
        };
        found.ghostscript = installed(PDFCompressionTool::ghostscript, "gs");
        found.mupdf = installed(PDFCompressionTool::mupdf, "mutool");
        return found;
    }
    PDFCompressionPipeline pipeline() const { return PDFCompressionPipeline(toolchain(), runner); }

    std::string writeSource(const std::string& name, const std::string& bytes) const {
        const std::string path = folder / name;
        support::testing::writeFile(path, bytes);
        return path;
    }
    // The candidates the pipeline will plan for `source` with the installed tools.
    std::vector<PDFCompressionCandidate> plan(const std::string& source,
                                              PDFCompressionMode mode = PDFCompressionMode::automatic) const {
        const auto analysis = PDFCompressionAnalyzer().analyze(support::FileURL::fromPath(source));
        return PDFCompressionCandidatePlanner().plan(mode, analysis, toolchain(),
                                                     support::FileURL::fromPath(folder.path(), true));
    }

    CompressedPDF run(const PDFCompressionPipeline& pipeline, const std::string& source,
                      const PDFCompressionSettings& settings = {}) {
        phases.clear();
        observations.clear();
        return pipeline.compress(
            support::FileURL::fromPath(source), settings, support::FileURL::fromPath(outputFolder, true),
            [this](const PDFCompressionCandidateObservation& observation) { observations.push_back(observation); },
            [this](Phase phase) { phases.push_back(phase); });
    }

    // The ids of the candidates the observer heard at `stage`, in order.
    std::vector<std::string> observed(PDFCompressionCandidateObservation::Stage stage) const {
        std::vector<std::string> ids;
        for (const auto& observation : observations)
            if (observation.stage == stage) ids.push_back(observation.candidateID);
        return ids;
    }
    std::vector<Json> toolRuns() const { return staged::runsOf(runLog); }
    // The logged runs that wrote a candidate or a pre-stage (probes left out).
    std::vector<Json> candidateRuns() const {
        std::vector<Json> found;
        for (const auto& run : toolRuns()) {
            const auto arguments = staged::argumentsOf(run);
            const bool probe = arguments.size() <= 2;
            if (!probe) found.push_back(run);
        }
        return found;
    }
    std::vector<std::string> outputs() const {
        return std::filesystem::exists(outputFolder) ? support::testing::entriesOf(outputFolder)
                                                     : std::vector<std::string>{};
    }
    std::string root() const {
        return PDFCompressionPrivateArtifactRoot::url(support::FileURL::fromPath(outputFolder, true)).path();
    }
    std::vector<std::string> runFolders() const { return runFoldersIn(root()); }
};

inline bool isEngineOutputName(const std::string& name) {
    static const std::regex pattern("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-compressed\\.pdf$");
    return std::regex_match(name, pattern);
}

inline bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// A one-page text document whose only text is `text`, padded by an unused
// stream to `size` bytes when given (the padding is never drawn).
inline std::string textPDF(const std::string& text, std::int64_t size = 0) {
    const auto build = [&](std::size_t padding) {
        PDFFixtureBuilder builder;
        builder.addContentPage("BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET",
                               "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
        if (padding > 0) builder.addStreamWithLength("", std::string(padding, ' '));
        return builder.bytes();
    };
    return size <= 0 ? build(0) : staged::paddedToSize(build, size);
}

}  // namespace media_compression::testing::pipeline
