// The compression engine's candidate plan for a PDF as JSON: the real
// analysis of the file, the tools discovered on this machine, and for each
// candidate what would be run.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "media_compression/pdf_compression_analyzer.hpp"
#include "media_compression/pdf_compression_candidate_planner.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace vzdev {
namespace {

using namespace media_compression;

// The switch has no default, so a compiler that checks enum switches can point out a new
// refinement without a case. The return after it is reached only by a value that matches no case.
std::string_view refinementName(PDFCompressionRefinement refinement) {
    switch (refinement) {
    case PDFCompressionRefinement::none: return "none";
    case PDFCompressionRefinement::losslessCleanup: return "losslessCleanup";
    case PDFCompressionRefinement::fontSubsetCleanup: return "fontSubsetCleanup";
    case PDFCompressionRefinement::scanImages: return "scanImages";
    }
    return "none";
}

// The result has two shapes, and readers must accept both. Direct, softMask and
// fontSubsetAfterImage are plain strings; the raster and iccGrayJPEGStage kinds leave the switch
// and become an object that also carries the DPI and the JPEG quality.
support::Json executionValue(const PDFCompressionExecution& execution) {
    switch (execution.kind) {
    case PDFCompressionExecution::Kind::direct: return "direct";
    case PDFCompressionExecution::Kind::softMask: return "softMask";
    case PDFCompressionExecution::Kind::fontSubsetAfterImage: return "fontSubsetAfterImage";
    case PDFCompressionExecution::Kind::raster:
    case PDFCompressionExecution::Kind::iccGrayJPEGStage: break;
    }
    support::Json value;
    // Relies on the switch letting only two kinds through. Another kind that breaks out of it
    // would be printed as iccGrayJPEGStage unless this line changes too.
    value["kind"] = execution.kind == PDFCompressionExecution::Kind::raster ? "raster" : "iccGrayJPEGStage";
    value["dpi"] = execution.dpi;
    value["jpegQuality"] = execution.jpegQuality;
    return value;
}

support::Json candidateValue(const PDFCompressionCandidate& candidate) {
    support::Json value;
    value["id"] = candidate.id;
    value["name"] = candidate.strategyName;
    value["tool"] = std::string(rawValue(candidate.tool));
    value["execution"] = executionValue(candidate.execution);
    value["refinement"] = std::string(refinementName(candidate.refinement));
    value["signature"] = candidate.strategySignature;
    support::Json argv = support::Json::array();
    // Each argument stays its own array element, in command order, so one that contains spaces
    // cannot be mistaken for two.
    for (const auto& argument : candidate.command.arguments) argv.push_back(argument);
    value["argv"] = std::move(argv);
    return value;
}

}  // namespace

// Runs analysis, tool discovery and planning in that order, because the planner needs the results
// of the first two. The candidates are only printed; their commands are not run here.
int planCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage = "usage: vzdev plan FILE [--mode MODE]";
    if (arguments.empty()) return fail(usage);
    // Holds automatic from the start, so a call without --mode plans with that. An unknown mode
    // name empties the optional and makes the callback return false; the return on !read must
    // therefore stay ahead of the *mode below.
    std::optional<PDFCompressionMode> mode = PDFCompressionMode::automatic;
    const bool read = readOptions(arguments.subspan(1), {}, [&](std::string_view name, const std::string& value) {
        if (name != "--mode") return false;
        mode = pdfCompressionModeFromRawValue(value);
        return mode.has_value();
    });
    if (!read) return fail(usage);
    try {
        const support::FileURL file = pathArgument(arguments[0]);
        const PDFCompressionAnalysis analysis = PDFCompressionAnalyzer().analyze(file);
        const auto runner = std::make_shared<SystemPDFCompressionCommandRunner>();
        const PDFCompressionToolchain toolchain =
            PDFCompressionToolDiscovery({}, PDFCompressionProcessEnvironment::current(), runner).discover();
        const PDFCompressionCandidatePlanner planner;
        // The planner gets the folder that holds the file: for /a/b.pdf that is /a.
        const auto candidates = planner.plan(*mode, analysis, toolchain, file.deletingLastPathComponent());
        support::Json output = support::Json::array();
        for (const auto& candidate : candidates) output.push_back(candidateValue(candidate));
        std::cout << support::encodeJson(output) << '\n';
        return std::cout ? 0 : 1;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

}  // namespace vzdev
