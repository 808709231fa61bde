#include "media_compression/pdf_compression_command_runner.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "media_compression/pdf_compression_executable_lease.hpp"
#include "media_compression/pdf_compression_output_monitoring.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/process_pipe_drains.hpp"
#include "media_compression/process_pipe_pair.hpp"
#include "media_compression/spawned_pdf_process.hpp"
#include "media_compression/tool_temporary_folder.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/unicode.hpp"

namespace media_compression {

namespace {

// The deadline is monotonic: a clock set back must not let a tool run
// unbounded, nor one set forward time out a healthy run.
using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kDrainGrace = std::chrono::seconds(2);

bool taskCancelled() { return support::currentStopToken().stop_requested(); }

std::string failureMessage(const PDFCompressionCommandResult& result, const std::string& tool) {
    std::string message;
    for (const std::string* stream : {&result.stdoutText, &result.stderrText}) {
        const std::string trimmed = support::trimWhiteSpace(*stream);
        if (trimmed.empty()) continue;
        if (!message.empty()) message += '\n';
        message += trimmed;
    }
    return message.empty() ? tool + " failed." : message;
}

}  // namespace

PDFCompressionCommandResult SystemPDFCompressionCommandRunner::run(const PDFCompressionCommand& command) const {
    if (command.arguments.empty()) throw PDFCompressionProcessorError::failedToCreateOutput();
    const std::string tool = command.arguments[0];
    if (command.executableLease) command.executableLease->verify();
    const auto baseline = OutputMonitoringBaseline::make(command);
    ProcessPipePair pipes;

    // Declared before the process, so it goes after the tool has been
    // stopped: what a tool stopped at its deadline left there goes with it.
    std::optional<ToolTemporaryFolder> temporary;
    PDFCompressionCommand launched = command;
    SpawnedPDFProcess process;
    try {
        temporary.emplace(ToolTemporaryFolder::baseFor(command.environment));
        launched.environment.insert_or_assign("TMPDIR", temporary->path());
        if (command.executableLease) process.spawnSuspended(launched, pipes, *command.executableLease);
        else process.spawn(launched, pipes);
    } catch (const support::Error& error) {
        throw PDFCompressionProcessorError::processFailed(error.description());
    }

    std::optional<int> status;
    ProcessPipeDrains drains(diagnosticByteLimit);
    // Abandons the run: the whole group stopped, the readers given a
    // bounded time, what they read discarded.
    const auto abandon = [&] {
        process.terminateAndReap(status);
        drains.waitUntilFinished(Clock::now() + kDrainGrace);
    };
    try {
        drains.drain(pipes.stdoutRead, false);
        drains.drain(pipes.stderrRead, true);
    } catch (...) {
        abandon();
        throw;
    }

    const auto deadline = deadlineAfter(command.timeoutSeconds);
    for (;;) {
        if (!status) status = process.exitStatusWithoutReaping();
        for (;;) {
            if (taskCancelled()) {
                abandon();
                throw support::CancellationError();
            }
            if (auto violation = outputViolation(command, baseline, false)) {
                abandon();
                throw violation->inPhase(PDFCompressionOutputMonitoringFailure::Phase::running);
            }
            if (Clock::now() >= deadline) {
                abandon();
                throw PDFCompressionProcessorError::processTimedOut(tool);
            }
            // The pass's pause, cut short by what it waits for: the exit,
            // or once exited, the end of both streams.
            if (!status) process.waitForExit(kPollInterval);
            else drains.waitUntilFinished(Clock::now() + kPollInterval);
            if (!status || drains.finished()) break;
        }
        if (status && drains.finished()) break;
    }

    const bool cleanupFailed = process.finishAndReapAfterGroupCleanup(status);
    if (cleanupFailed)
        throw PDFCompressionProcessorError::processFailed(tool + " process cleanup did not complete safely.");
    if (taskCancelled()) throw support::CancellationError();
    if (auto violation = outputViolation(command, baseline, true))
        throw violation->inPhase(PDFCompressionOutputMonitoringFailure::Phase::final);
    if (!status) throw PDFCompressionProcessorError::processFailed("PDF tool status unavailable.");
    PDFCompressionCommandResult result = drains.result();
    if (*status == 0) return result;
    throw PDFCompressionProcessorError::processFailed(failureMessage(result, tool));
}

}  // namespace media_compression
