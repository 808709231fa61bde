#pragma once
// One analysis, or one connection check, against one freshly started agent
// process. Every answer of the agent is checked before the next request
// goes out, and the document goes out only after the agent has echoed the
// expected model, provider, folder, approval policy, read-only sandbox and
// no instruction sources, passed the isolation checks and shown a
// signed-in account with ordinary usage allowed, twice. From the moment the
// document is on its way, a lost process, a passed deadline or a stop
// request can no longer mean "nothing happened": they are reported as an
// unknown outcome.
//
// An engine serves one run; a second run while one is active is refused.
// Runs block the calling thread; the readable state may be read from any
// thread.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "codex_inference/boot_clock.hpp"
#include "codex_inference/invoice_analysis.hpp"
#include "codex_inference/json_line_transport.hpp"
#include "codex_inference/json_value.hpp"
#include "codex_inference/protocol_diagnostic.hpp"

namespace codex_inference {

class AppServerSession;

// How long each stage of a run may take, on the boot clock.
struct EngineDeadlines {
    BootClock::duration preparation = std::chrono::seconds(35);  // initialize to the second account check
    BootClock::duration turn = std::chrono::seconds(45);         // turn/start to the turn's end
    BootClock::duration interrupt = std::chrono::seconds(1);     // turn/interrupt after a failure
};

class AppServerInferenceEngine {
public:
    // Starts the agent process and returns the link to it; may throw.
    using Factory = std::function<std::unique_ptr<JSONLineTransport>()>;

    static constexpr std::string_view kModel = "gpt-5.6-luna";
    static constexpr std::string_view kModelProvider = "openai";
    static constexpr std::string_view kPreflightClient = "vaderuzuze_preflight";
    static constexpr std::string_view kAnalysisClient = "vaderuzuze_invoice_adapter";

    // cleanup disposes of the workspace at cwd; it runs once when a run
    // ends. deadlines are shortened by tests only.
    AppServerInferenceEngine(std::string binaryVersion, std::string cwd, std::function<void()> cleanup,
                             Factory factory, EngineDeadlines deadlines = {});
    ~AppServerInferenceEngine();
    AppServerInferenceEngine(const AppServerInferenceEngine&) = delete;
    AppServerInferenceEngine& operator=(const AppServerInferenceEngine&) = delete;

    // Runs every check of an analysis without sending a document; with
    // includeThread it also starts a thread and checks its echo. Throws
    // InferenceError, support::CancellationError (stop requested) or the
    // factory's error, unchanged.
    void validateWithoutDispatch(bool includeThread, std::stop_token stop = {});
    // The analysis of the request, validated against it. Throws the
    // request's validation error, InferenceError, or the factory's error.
    InvoiceAnalysis analyze(const InvoiceAnalysisRequest& request, std::stop_token stop = {});

    // The session record of the last analysis run.
    ProtocolDiagnostic protocolDiagnostic() const;
    // Whether the last analysis run got as far as sending the document.
    bool documentDispatched() const;
    // The six echo checks of the last thread start, by name.
    std::map<std::string, bool> threadChecks() const;
    // How many instruction sources the agent reported for the last thread.
    std::optional<std::size_t> instructionSourceCount() const;

    // The "thread/start" parameters for a workspace.
    static JSONValue threadParameters(const std::string& cwd);
    // The instructions that frame every thread (403 bytes).
    static std::string baseInstructions();
    // The text of the turn: the allowed target identifiers, then the document.
    static std::string turnInput(const InvoiceAnalysisRequest& request);

private:
    struct Run;

    // Takes busy (and for an analysis clears documentDispatched with it);
    // false when it was taken already.
    bool claim(bool dispatchReset);
    void release();
    std::unique_ptr<JSONLineTransport> startProcess();
    // Starts the session up to the first account check; returns its deadline.
    BootClock::time_point open(Run& run, std::string_view client);
    void preflight(AppServerSession& session, BootClock::time_point deadline);
    void checkAccount(AppServerSession& session, BootClock::time_point deadline);
    void validateThread(const JSONValue& result);
    std::string completedOutput(AppServerSession& session, const std::string& threadID,
                                const std::string& turnID, BootClock::time_point deadline);

    const std::string binaryVersion_;
    const std::string cwd_;
    const std::function<void()> cleanup_;
    const Factory factory_;
    const EngineDeadlines deadlines_;

    mutable std::mutex mutex_;
    bool busy_ = false;
    ProtocolDiagnostic protocolDiagnostic_;
    bool documentDispatched_ = false;
    std::map<std::string, bool> threadChecks_;
    std::optional<std::size_t> instructionSourceCount_;
};

}  // namespace codex_inference
