// The compression engine's analysis of a PDF as JSON: the preservation
// decision, each page's class, the validated Info dates, the number of JPEG
// evidence entries and whether the Info dictionary needs normalization.
#include <iostream>
#include <string_view>

#include "commands.hpp"
#include "media_compression/pdf_compression_analyzer.hpp"
#include "media_compression/pdf_compression_jpeg_policy.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace vzdev {
namespace {

// An absent text becomes JSON null, so the key is still printed.
support::Json optionalText(const std::optional<std::string>& text) {
    return text ? support::Json(*text) : support::Json(nullptr);
}

}  // namespace

int pdfanalyzeCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage = "usage: vzdev pdfanalyze FILE";
    if (arguments.size() != 1) return fail(usage);
    using namespace media_compression;
    try {
        // Runs inside the try, so a support::Error from the analysis ends in its description
        // instead of leaving the command.
        const PDFCompressionAnalysis analysis = PDFCompressionAnalyzer().analyze(pathArgument(arguments[0]));
        support::Json output;
        const auto& decision = analysis.preservationDecision;
        // An absent keptFor is printed as "compressible"; a present one gives its raw value.
        output["decision"] = decision.keptFor ? std::string(rawValue(*decision.keptFor)) : "compressible";
        output["pageCount"] = analysis.pageCount;
        support::Json classes = support::Json::array();
        // One entry for each element of analysis.pages, in the same order; repeated classes are
        // not merged.
        for (const auto& page : analysis.pages) classes.push_back(std::string(rawValue(page.classification)));
        output["pageClasses"] = std::move(classes);
        output["infoCreationDate"] = optionalText(analysis.infoCreationDate);
        output["infoModificationDate"] = optionalText(analysis.infoModificationDate);
        output["jpegEvidenceCount"] = analysis.jpegEvidence.size();
        output["requiresInfoNormalization"] = analysis.requiresInfoNormalization;
        // Asked for automatic mode only, with the analysis just made; the answer says nothing
        // about other modes.
        output["preservesExistingJPEGs"] =
            PDFCompressionJPEGPolicy::preservesExistingJPEGs(PDFCompressionMode::automatic, analysis);
        std::cout << support::encodeJson(output) << '\n';
        // The exit status also covers the output: if the stream has failed by now, the command
        // returns 1 although the analysis succeeded.
        return std::cout ? 0 : 1;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

}  // namespace vzdev
