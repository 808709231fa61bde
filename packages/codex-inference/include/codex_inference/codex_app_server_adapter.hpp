#pragma once
// The application's one entry to the AI analysis: an analysis of one
// document text, or a check whether the agent is usable without sending
// any document. Each call prepares a fresh engine (a new, verified,
// sandboxed agent process in its own workspace), one call runs at a time,
// and every failure reaches the caller as an InferenceError.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "codex_inference/app_server_inference_engine.hpp"
#include "codex_inference/inference_error.hpp"
#include "codex_inference/invoice_analysis_provider.hpp"

namespace codex_inference {

class CodexAppServerAdapter final : public InvoiceAnalysisProvider {
public:
    // Returns a new engine, or throws; may be called from any thread.
    using Prepare = std::function<std::unique_ptr<AppServerInferenceEngine>(std::stop_token)>;

    // Prepares through NativeCodexFactory with the installed agent, asking
    // npm where it lies until npm has answered once.
    CodexAppServerAdapter();
    explicit CodexAppServerAdapter(Prepare prepare);

    // The request's own validation error, unchanged, even while another
    // call runs; otherwise the analysis or an InferenceError.
    InvoiceAnalysis analyze(const InvoiceAnalysisRequest& request, std::stop_token stop) override;
    // Nothing when every check passed, else what failed.
    std::optional<InferenceError> diagnostic(std::stop_token stop = {});

private:
    // Takes busy; false when another call holds it.
    bool claim();
    void release();

    Prepare prepare_;
    std::mutex mutex_;
    bool busy_ = false;
};

}  // namespace codex_inference
