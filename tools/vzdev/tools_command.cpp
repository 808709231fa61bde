/*
 * Reports as one JSON object which PDF compression tools the discovery finds, and with --bind also
 * tries to bind one of them. Options are read before the discovery starts, so a wrong one costs no
 * search. The toolchain found feeds both the report and the bind step, and discovery and session
 * share one runner. The JSON is printed last, so a failure on the way leaves standard output
 * empty.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_executable_session.hpp"
#include "media_compression/pdf_compression_tool_discovery.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace vzdev {

namespace {

using namespace media_compression;

support::Json urlValue(const std::optional<support::FileURL>& url) {
    return url ? support::Json(url->path()) : support::Json(nullptr);
}

// An absent executable or version becomes null, so the four keys are present whatever the state
// is.
support::Json installationValue(const PDFCompressionToolInstallation& installation) {
    support::Json value;
    value["state"] = std::string(rawValue(installation.state));
    value["executable"] = urlValue(installation.executableURL);
    value["version"] = installation.version ? support::Json(*installation.version) : support::Json(nullptr);
    value["managedByHomebrew"] = installation.isManagedByHomebrew;
    return value;
}

// What a planner records of the executable when it plans a candidate.
PDFCompressionContentRevision revisionOf(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so size, times and inode describe the file a link leads to, not
    // the link.
    if (::stat(path.c_str(), &status) != 0) throw support::posixError(errno);
    // The modification time is one count of nanoseconds: 2 s and 5 ns give 2,000,000,005. Seconds
    // are widened to 64 bits before the multiplication.
    return {static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            support::sha256OfFile(path).hex};
}

}  // namespace

int toolsCommand(std::span<char* const> arguments) {
    std::optional<PDFCompressionTool> bindTool;
    const bool read = readOptions(arguments, {}, [&](std::string_view name, const std::string& value) {
        if (name != "--bind") return false;
        // An unknown tool name leaves bindTool empty, and the callback then answers false, which
        // ends in the usage text.
        bindTool = pdfCompressionToolFromRawValue(value);
        return bindTool.has_value();
    });
    if (!read) return fail("usage: vzdev tools [--bind ghostscript|mupdf]");
    try {
        const auto runner = std::make_shared<SystemPDFCompressionCommandRunner>();
        const PDFCompressionToolchain toolchain =
            PDFCompressionToolDiscovery({}, PDFCompressionProcessEnvironment::current(), runner).discover();
        support::Json output;
        output["ghostscript"] = installationValue(toolchain.ghostscript);
        output["mupdf"] = installationValue(toolchain.mupdf);
        output["isReady"] = toolchain.isReady();
        output["brew"] = urlValue(toolchain.homebrewURL);
        output["brewPrefix"] = urlValue(toolchain.homebrewPrefixURL);
        if (bindTool) {
            const auto& installation = toolchain[*bindTool];
            if (!installation.executableURL) return fail(std::string(rawValue(*bindTool)) + " was not found");
            const std::string path = installation.executableURL->path();
            // Discovery and candidates name tools by different enums. Whatever is not ghostscript
            // becomes mupdf here, so a further tool needs its own case.
            const auto tool = *bindTool == PDFCompressionTool::ghostscript ? PDFCompressionCandidateTool::ghostscript
                                                                          : PDFCompressionCandidateTool::mupdf;
            // The candidate is there to be bound and this command does not run it. Its revision is
            // taken now, from the very path that discovery returned.
            const PDFCompressionCandidate candidate(
                "bind", "bind", tool,
                PDFCompressionCommand({path}, support::FileURL::fromPath("/tmp", true),
                                      PDFCompressionProcessEnvironment::sanitized(
                                          PDFCompressionProcessEnvironment::current()),
                                      60),
                PDFCompressionExecution::direct(), "bind", revisionOf(path));
            PDFCompressionExecutableSession session(toolchain, true, runner);
            const auto lease = session.bind(candidate);
            // A bind that yields no lease is reported as null and still exits with 0.
            output["bound"] = lease ? support::Json(lease->url().path()) : support::Json(nullptr);
        }
        std::cout << support::encodeJson(output) << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

}  // namespace vzdev
