#pragma once
// Finding gs, mutool and brew on this machine and probing each tool for its
// identity, version and the capabilities the strategies rely on. Never
// throws: every failure becomes a tool state.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_compression/pdf_compression_command.hpp"
#include "media_compression/pdf_compression_process_environment.hpp"
#include "media_compression/pdf_compression_tool.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionExecutableFileSystem {
public:
    virtual ~PDFCompressionExecutableFileSystem() = default;
    // After resolving links: a regular file the current user may execute.
    virtual bool isExecutableRegular(const support::FileURL& url) const = 0;
};

// realpath, then S_ISREG and faccessat(X_OK, AT_EACCESS); any error is no.
class SystemPDFCompressionExecutableFileSystem final : public PDFCompressionExecutableFileSystem {
public:
    bool isExecutableRegular(const support::FileURL& url) const override;
};

class PDFCompressionToolProbing {
public:
    virtual ~PDFCompressionToolProbing() = default;
    // Runs arguments (element 0 the executable) and returns its text, or
    // throws what the run threw.
    virtual std::string output(const std::vector<std::string>& arguments) const = 0;
};

// One probe is one tool run of at most 10 s; standard output, then standard
// error, each left out when empty, joined by a newline.
class RunnerPDFCompressionToolProbe final : public PDFCompressionToolProbing {
public:
    static constexpr double timeoutSeconds = 10.0;
    RunnerPDFCompressionToolProbe(std::shared_ptr<const PDFCompressionCommandRunning> runner,
                                  PDFCompressionEnvironment environment, support::FileURL workingDirectory);
    std::string output(const std::vector<std::string>& arguments) const override;

private:
    std::shared_ptr<const PDFCompressionCommandRunning> runner_;
    PDFCompressionEnvironment environment_;
    support::FileURL workingDirectory_;
};

class PDFCompressionToolDiscovery {
public:
    using Overrides = std::map<PDFCompressionTool, support::FileURL>;

    // Searched after PATH: Homebrew's two bin folders, then Debian's.
    static std::vector<std::string> defaultFallbackFolders();
    // $TMPDIR of `environment` when it is an absolute path, else /tmp.
    static support::FileURL temporaryDirectory(const PDFCompressionEnvironment& environment);

    // The probe runs with `environment` sanitized, in the temporary folder.
    PDFCompressionToolDiscovery(Overrides overrides, PDFCompressionEnvironment environment,
                                std::shared_ptr<const PDFCompressionCommandRunning> runner,
                                std::vector<std::string> fallbackFolders = defaultFallbackFolders());
    PDFCompressionToolDiscovery(std::shared_ptr<const PDFCompressionExecutableFileSystem> fileSystem,
                                std::shared_ptr<const PDFCompressionToolProbing> probe, Overrides overrides,
                                PDFCompressionEnvironment environment,
                                std::vector<std::string> fallbackFolders = defaultFallbackFolders());

    PDFCompressionToolchain discover() const;
    // What probing the executable at `executableURL` finds; `brewURL` is
    // asked about a tool that fails a check.
    PDFCompressionToolInstallation installation(PDFCompressionTool tool,
                                                const std::optional<support::FileURL>& executableURL,
                                                const std::optional<support::FileURL>& brewURL) const;

    // The fallback folders in order, each standardized folder once.
    std::vector<support::FileURL> fallbackFolders(const std::optional<support::FileURL>& brewPrefix) const;

    // The version text of a probe's output, if it names the tool.
    static std::optional<std::string> parsedVersion(PDFCompressionTool tool, std::string_view output);
    // Whether a `mutool clean` usage text lists every option the strategies use.
    static bool hasMuPDFCleanCapability(std::string_view usage);
    // The entries of a search path split at ":", in order, empty ones dropped.
    static std::vector<std::string> searchPathEntries(std::string_view path);

private:
    bool isUsable(const support::FileURL& url) const;
    std::optional<support::FileURL> resolvedHomebrewURL() const;
    std::optional<support::FileURL> executableURLBeforeHomebrew(PDFCompressionTool tool) const;
    std::optional<support::FileURL> resolvedHomebrewPrefix(const std::optional<support::FileURL>& brewURL) const;
    std::optional<support::FileURL> fallbackExecutableURL(PDFCompressionTool tool,
                                                          const std::optional<support::FileURL>& brewPrefix) const;
    std::optional<support::FileURL> firstUsableTool(const std::vector<support::FileURL>& candidates) const;
    std::vector<support::FileURL> pathFolders() const;
    bool muPDFCleanCapability(const support::FileURL& executableURL) const;
    bool isInstalledHomebrewFormula(PDFCompressionTool tool, const support::FileURL& executableURL,
                                    const std::optional<support::FileURL>& brewURL) const;
    std::optional<std::string> probeOutput(const std::vector<std::string>& arguments) const;

    std::shared_ptr<const PDFCompressionExecutableFileSystem> fileSystem_;
    std::shared_ptr<const PDFCompressionToolProbing> probe_;
    PDFCompressionEnvironment environment_;
    Overrides overrides_;
    std::vector<std::string> fallbackFolders_;
};

}  // namespace media_compression
