// vzdev compress FILE OUTDIR [--mode MODE] [--keep-larger] [--observe]
//   [--no-tools] [--repeat N]: the engine's public entry as the application
// makes it (the real tool runner, the application's workspace name), or
// with no usable tool at all (--no-tools: only the native candidate can
// run). Prints one JSON object per compression; --repeat runs N in this
// one process, so that later runs can reuse the candidate cache. An error
// prints its description and exits 1; SIGINT cancels the run (exit 130).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "revision_json.hpp"
#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_processor.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace vzdev {
namespace {

using namespace media_compression;

constexpr int kCancelledExitCode = 130;

support::Json resultValue(const CompressedPDF& result) {
    support::Json value = support::Json::object();
    value["fileURL"] = result.fileURL().absoluteString();
    value["sizeBytes"] = result.sizeBytes();
    value["pageCount"] = result.pageCount();
    value["mode"] = std::string(rawValue(result.mode()));
    value["usedStrategy"] = result.usedStrategy();
    value["keptOriginal"] = result.keptOriginal();
    value["outputFileExtension"] = result.outputFileExtension();
    value["diagnostics"] = result.diagnostics();
    value["sourceRevision"] = revisionJson(result.sourceRevision());
    value["outputRevision"] = revisionJson(result.outputRevision());
    return value;
}

// SIGINT becomes a stop request for the compression's task: the signal is
// blocked in every thread and taken by one watcher, which stops the task
// rather than the process, so that the engine can clean up and the tools'
// process groups are ended by the runner.
class InterruptWatcher {
public:
    InterruptWatcher() {
        sigemptyset(&interrupt_);
        sigaddset(&interrupt_, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &interrupt_, nullptr);
        thread_ = std::thread([this] { watch(); });
    }
    ~InterruptWatcher() {
        finished_ = true;
        // Woken at once rather than at its next timeout, which would hold
        // the process's exit back by up to the whole patience.
        ::pthread_kill(thread_.native_handle(), SIGINT);
        thread_.join();
    }
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    std::stop_token token() const { return stop_.get_token(); }

private:
    void watch() {
        const timespec patience{0, 100'000'000};
        while (!finished_) {
            if (::sigtimedwait(&interrupt_, nullptr, &patience) == SIGINT && !finished_) stop_.request_stop();
        }
    }

    sigset_t interrupt_{};
    std::stop_source stop_;
    std::atomic<bool> finished_ = false;
    std::thread thread_;
};

}  // namespace

int compressCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage =
        "usage: vzdev compress FILE OUTDIR [--mode MODE] [--keep-larger] [--observe] [--no-tools] [--repeat N]";
    if (arguments.size() < 2) return fail(usage);
    PDFCompressionSettings settings{PDFCompressionMode::automatic, true, "_compressed"};
    bool observe = false;
    bool noTools = false;
    std::int64_t repeat = 1;
    const bool read = readOptions(arguments.subspan(2), {"--keep-larger", "--observe", "--no-tools"},
                                  [&](std::string_view name, const std::string& value) {
                                      if (name == "--keep-larger") settings.keepSmaller = false;
                                      else if (name == "--observe") observe = true;
                                      else if (name == "--no-tools") noTools = true;
                                      else if (name == "--repeat") return wholeNumber(value, repeat) && repeat >= 1;
                                      else if (name == "--mode") {
                                          const auto mode = pdfCompressionModeFromRawValue(value);
                                          if (!mode) return false;
                                          settings.mode = *mode;
                                      } else {
                                          return false;
                                      }
                                      return true;
                                  });
    if (!read) return fail(usage);
    const support::FileURL source = pathArgument(arguments[0]);
    support::FileURL outputDirectory = pathArgument(arguments[1]);
    outputDirectory = support::FileURL::fromPath(outputDirectory.path(), true);

    InterruptWatcher interrupt;
    const support::CancellationScope task(interrupt.token());
    const auto runner = std::make_shared<SystemPDFCompressionCommandRunner>();
    try {
        const auto processor =
            noTools ? std::make_unique<PDFCompressionProcessor>(PDFCompressionToolchain::missing(std::nullopt), runner)
                    : std::make_unique<PDFCompressionProcessor>(
                          runner, std::string(PDFCompressionPrivateArtifactNamespace::applicationName));
        for (std::int64_t run = 0; run < repeat; ++run) {
            std::mutex observationsLock;
            support::Json observations = support::Json::array();
            PDFCompressionProcessor::CandidateObserver observer;
            if (observe) {
                observer = [&](const PDFCompressionCandidateObservation& observation) {
                    const std::lock_guard lock(observationsLock);
                    observations.push_back(encodeObservation(observation));
                };
            }
            const CompressedPDF result = observe
                                             ? processor->compressPDF(source, settings, outputDirectory, observer, {})
                                             : processor->compressPDF(source, settings, outputDirectory);
            support::Json value = resultValue(result);
            if (observe) {
                const std::lock_guard lock(observationsLock);
                value["observations"] = observations;
            }
            std::cout << support::encodeJson(value) << std::endl;
        }
        return std::cout ? 0 : 1;
    } catch (const support::CancellationError& error) {
        std::cerr << "vzdev: " << error.description() << '\n';
        return kCancelledExitCode;
    } catch (const support::Error& error) {
        return fail(error.description());
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace vzdev
