#pragma once
// One run of an outside PDF tool, as the engine plans it, and the interface
// every tool run goes through.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_process_environment.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionExecutableLease;

struct PDFCompressionCommand {
    PDFCompressionCommand(std::vector<std::string> arguments, support::FileURL workingDirectory,
                          PDFCompressionEnvironment environment, double timeoutSeconds,
                          std::optional<support::FileURL> monitoredOutputURL = std::nullopt,
                          std::optional<std::int64_t> maximumOutputBytes = std::nullopt,
                          std::optional<std::int32_t> monitoredOutputDescriptor = std::nullopt,
                          bool permitsOwnedAtomicOutputReplacement = false);

    // Element 0 is the executable's absolute path; it is started by that
    // path, never through a search path.
    std::vector<std::string> arguments;
    support::FileURL workingDirectory;
    // The child's whole environment: nothing else is inherited, except
    // that the runner points TMPDIR at a folder of the run's own.
    PDFCompressionEnvironment environment;
    // From the start of the wait.
    double timeoutSeconds;
    std::optional<support::FileURL> monitoredOutputURL;
    // A descriptor the caller holds on the output it created beforehand; the
    // caller keeps owning it.
    std::optional<std::int32_t> monitoredOutputDescriptor;
    // The tool may replace the output by a new file in the output's folder
    // (MuPDF does); Ghostscript writes in place.
    bool permitsOwnedAtomicOutputReplacement;
    // The engine's own from here on.
    std::shared_ptr<const PDFCompressionExecutableLease> executableLease;
    // Called right before a leased start; ignored without a lease.
    std::function<void()> beforeSpawn;
    // Absent switches output monitoring off.
    std::optional<std::int64_t> maximumOutputBytes;

    // A copy started through the lease's pinned file: arguments[0] becomes
    // the lease's path (unless there are no arguments).
    PDFCompressionCommand bindingExecutable(std::shared_ptr<const PDFCompressionExecutableLease> to) const;
};

// The last 262,144 bytes of each stream, as UTF-8 with every ill-formed
// sequence replaced by U+FFFD.
struct PDFCompressionCommandResult {
    std::string stdoutText;
    std::string stderrText;
};

class PDFCompressionCommandRunning {
public:
    virtual ~PDFCompressionCommandRunning() = default;
    // Blocks the calling thread. Throws PDFCompressionProcessorError,
    // PDFCompressionOutputMonitoringFailure, support::Error (pipes) or
    // support::CancellationError.
    virtual PDFCompressionCommandResult run(const PDFCompressionCommand& command) const = 0;
};

struct PDFCompressionTimeout {
    // min(60 + 2 x max(pageCount, 0), 1200) seconds.
    static double seconds(std::int64_t pageCount);
};

}  // namespace media_compression
