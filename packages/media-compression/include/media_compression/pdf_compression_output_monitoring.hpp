#pragma once
// Watching what a tool writes while it runs: the output held by the caller,
// the path it is visible under, and, for tools that replace their output by
// a new file, the growth of the whole working folder since the start.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/error.hpp"
#include "support/file_url.hpp"

namespace media_compression {

struct PDFCompressionCommand;

struct MonitoredFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const MonitoredFileIdentity&, const MonitoredFileIdentity&) = default;
};

struct MonitoredFileIdentityHash {
    std::size_t operator()(const MonitoredFileIdentity& identity) const noexcept;
};

using MonitoredDirectoryEntries = std::unordered_map<MonitoredFileIdentity, std::int64_t, MonitoredFileIdentityHash>;

inline constexpr std::string_view kPDFCompressionOutputMonitoringDomain =
    "MediaCompression.PDFCompressionOutputMonitoringFailure";

class PDFCompressionOutputMonitoringFailure : public support::Error {
public:
    // Declaration order; the error code is the position.
    enum class Reason {
        baselineContract,
        descriptorStat,
        descriptorType,
        descriptorSize,
        pathStat,
        pathType,
        pathSize,
        pathOwnership,
        pathDevice,
        pathIdentity,
        aggregateSize,
        directoryOpen,
        directoryStat,
        directoryUnsafe,
        directoryEnumeration,
        directoryEntryStat,
        directoryEntryUnsafe,
        directoryUnstable,
        directoryBudget,
        directoryHook,
        directoryIdentity,
        growthLimit,
        growthOverflow,
        invalidLimit,
    };
    enum class Phase { preflight, running, final };

    explicit PDFCompressionOutputMonitoringFailure(Reason reason, std::optional<std::int32_t> systemError = {},
                                                   std::optional<int> attempt = {},
                                                   Phase phase = Phase::preflight);

    Reason reason() const noexcept { return reason_; }
    std::optional<std::int32_t> systemError() const noexcept { return systemError_; }
    std::optional<int> attempt() const noexcept { return attempt_; }
    Phase phase() const noexcept { return phase_; }
    // The same failure seen in another phase.
    PDFCompressionOutputMonitoringFailure inPhase(Phase phase) const;

private:
    Reason reason_;
    std::optional<std::int32_t> systemError_;
    std::optional<int> attempt_;
    Phase phase_;
};

std::string_view rawValue(PDFCompressionOutputMonitoringFailure::Reason reason);
std::string_view rawValue(PDFCompressionOutputMonitoringFailure::Phase phase);
// "PDF output monitoring rejected (phase=…, reason=…[, errno=…][, attempt=…])."
std::string monitoringFailureDescription(PDFCompressionOutputMonitoringFailure::Reason reason, std::optional<std::int32_t> systemError,
                        std::optional<int> attempt, PDFCompressionOutputMonitoringFailure::Phase phase);

// The entries of a tool's working folder, which must be private to the
// current user and hold nothing but plain files of that user.
struct PDFCompressionOutputDirectorySnapshot {
    MonitoredFileIdentity identity;
    MonitoredDirectoryEntries entries;

    inline static constexpr int maximumEntryCount = 256;

    // Two passes at most, when entries vanish while they are examined.
    // Throws PDFCompressionOutputMonitoringFailure (phase preflight).
    static PDFCompressionOutputDirectorySnapshot capture(const support::FileURL& at,
                                                         const std::function<void()>& afterEnumerating = {});
};

// The working folder as it was before a tool that may replace its output
// started.
struct OutputMonitoringBaseline {
    support::FileURL directoryURL;
    MonitoredFileIdentity directoryIdentity;
    MonitoredDirectoryEntries entries;
    // The caller's; monitoring never closes it.
    int retainedDescriptor = -1;

    // No baseline unless the command permits the replacement. Throws
    // PDFCompressionOutputMonitoringFailure (phase preflight).
    static std::optional<OutputMonitoringBaseline> make(const PDFCompressionCommand& command);

    // How much the folder (and the held output) grew beyond `maximum`.
    std::optional<PDFCompressionOutputMonitoringFailure> growthViolation(std::int64_t maximum) const;
};

// The check the runner makes every poll pass (visible output not required)
// and once after the tool exited (required). Failures come in phase
// preflight; the runner sets its own phase.
std::optional<PDFCompressionOutputMonitoringFailure> outputViolation(
    const PDFCompressionCommand& command, const std::optional<OutputMonitoringBaseline>& baseline,
    bool requiresVisibleOutput);

}  // namespace media_compression
