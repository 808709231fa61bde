#pragma once
// A run folder with the fake mutool beside it for the staged generators:
// the source, a retained earlier output adopted from bytes, MuPDF
// candidates built from argument lists, the fake's run log and what the
// run folder holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_candidate.hpp"
#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "publication_fixture.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "tool_fixture.hpp"

namespace media_compression::testing::staged {

constexpr std::int64_t MiB = 1 << 20;

// The clean options the image-optimized candidates share, with "-S" where
// `subsetFonts` says and the lossy colour images re-encoded at `jpeg`.
inline std::vector<std::string> cleanArguments(const std::string& mutool, bool subsetFonts,
                                               const std::string& jpeg = "jpeg:72") {
    std::vector<std::string> arguments{mutool, "clean", "-gggg", "-z", "-t", "-Z", "-m", "-f", "-i"};
    if (subsetFonts) arguments.push_back("-S");
    for (const std::string& option : {std::string("--structure=keep"), std::string("--color-lossy-image-recompress-method"),
                                      jpeg, std::string("--recompress-images-when"), std::string("always")})
        arguments.push_back(option);
    return arguments;
}

inline PDFCompressionCandidate mupdfCandidate(std::string id, std::vector<std::string> arguments,
                                              PDFCompressionExecution execution = PDFCompressionExecution::direct(),
                                              std::optional<PDFCompressionContentRevision> revision = std::nullopt,
                                              double timeout = 62,
                                              const std::string& workingDirectory = "/") {
    PDFCompressionCommand command(std::move(arguments), support::FileURL::fromPath(workingDirectory, true),
                                  toolEnvironment(), timeout);
    const std::string signature = id;
    return {std::move(id), "MuPDF", PDFCompressionCandidateTool::mupdf, std::move(command), execution, signature,
            std::move(revision)};
}

// One JSON object per fake run, oldest first.
inline std::vector<Json> runsOf(const std::string& runLog) {
    std::vector<Json> runs;
    std::ifstream in(runLog);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) runs.push_back(Json::parse(line));
    return runs;
}

inline std::vector<std::string> argumentsOf(const Json& run) { return run["argv"].get<std::vector<std::string>>(); }

// What `build` makes with the padding (at least one byte) that brings it
// to exactly `size` bytes; empty when no padding fits.
inline std::string paddedToSize(const std::function<std::string(std::size_t)>& build, std::int64_t size) {
    std::int64_t padding = 1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto bytes = build(static_cast<std::size_t>(padding));
        const auto length = static_cast<std::int64_t>(bytes.size());
        if (length == size) return bytes;
        padding += size - length;
    }
    return {};
}

// A PDF of exactly `size` bytes: a small document padded by an unused
// stream whose length is tuned until the file fits.
inline std::string pdfOfSize(std::int64_t size) {
    return paddedToSize(
        [](std::size_t padding) {
            PDFFixtureBuilder builder;
            builder.addContentPage("BT /F1 12 Tf 72 700 Td (Rechnung) Tj ET",
                                   "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
            builder.addStreamWithLength("", std::string(padding, ' '));
            return builder.bytes();
        },
        size);
}

// The source, its run folder and the fake mutool (logging every run).
struct StagedBench {
    ScopedCacheFolder cache;
    support::testing::TemporaryFolder folder;
    std::string source = makePDF(folder.path(), "Rechnung.pdf");
    std::int64_t sourceSize = static_cast<std::int64_t>(std::filesystem::file_size(source));
    RunFolder run{source};
    std::string runLog = folder / "mutool-runs.jsonl";
    std::string mutool = installMuPDF(Json::object());
    std::shared_ptr<RecordingRunner> runner =
        std::make_shared<RecordingRunner>(std::make_shared<SystemPDFCompressionCommandRunner>());

    // The fake's behaviour replaced; every run is still logged.
    std::string installMuPDF(Json behaviour) {
        behaviour["runLog"] = runLog;
        return installFakeTool(folder.path(), "mutool", behaviour);
    }
    std::string runFolder() const { return run.directory->url().path(); }
    std::vector<std::string> entries() const { return support::testing::entriesOf(runFolder()); }
    // An earlier candidate's output with these bytes, held as the run holds
    // an adopted output.
    std::unique_ptr<PDFCompressionPublishedOutput> retained(const std::string& id, const std::string& bytes) {
        const auto [url, descriptor] = run.candidate(id);
        run.directory->replaceContents(bytes, url);
        return run.directory->adoptCandidate(url, [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
    }
};

inline bool qpdfAccepts(const std::string& pdf) {
    return std::system(("qpdf --check " + support::testing::shellQuoted(pdf) + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace media_compression::testing::staged
