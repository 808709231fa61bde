/*
 * Runs a tool with the given arguments through the shared runner, in a fixed environment and
 * working directory, and returns whatever it printed as one text.
 */
#include <utility>

#include "media_compression/pdf_compression_tool_discovery.hpp"

namespace media_compression {

RunnerPDFCompressionToolProbe::RunnerPDFCompressionToolProbe(std::shared_ptr<const PDFCompressionCommandRunning> runner,
                                                             PDFCompressionEnvironment environment,
                                                             support::FileURL workingDirectory)
    : runner_(std::move(runner)), environment_(std::move(environment)), workingDirectory_(std::move(workingDirectory)) {}

std::string RunnerPDFCompressionToolProbe::output(const std::vector<std::string>& arguments) const {
    const PDFCompressionCommand command(arguments, workingDirectory_, environment_, timeoutSeconds);
    const PDFCompressionCommandResult result = runner_->run(command);
    // A newline joins the streams only when both hold text, output first; a single stream comes
    // back unchanged, and two empty ones give an empty string.
    if (result.stdoutText.empty()) return result.stderrText;
    if (result.stderrText.empty()) return result.stdoutText;
    return result.stdoutText + "\n" + result.stderrText;
}

}  // namespace media_compression
