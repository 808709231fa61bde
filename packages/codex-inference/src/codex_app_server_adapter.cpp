#include "codex_inference/codex_app_server_adapter.hpp"

#include <exception>
#include <utility>

#include "codex_inference/native_codex_factory.hpp"
#include "support/error.hpp"

namespace codex_inference {

namespace {

using Kind = InferenceError::Kind;

// Whatever went wrong, as one of the client's own errors: a stop request
// is an interruption, anything unforeseen a lost agent.
InferenceError normalised(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const InferenceError& error) {
        return error;
    } catch (const support::CancellationError&) {
        return InferenceError(Kind::interrupted);
    } catch (...) {
        return InferenceError(Kind::transportLost);
    }
}

}  // namespace

CodexAppServerAdapter::CodexAppServerAdapter()
    : CodexAppServerAdapter([](std::stop_token stop) {
          return NativeCodexFactory::prepare(NativeCodexFactory::defaultBinary(), std::move(stop));
      }) {}

CodexAppServerAdapter::CodexAppServerAdapter(Prepare prepare) : prepare_(std::move(prepare)) {}

bool CodexAppServerAdapter::claim() {
    const std::lock_guard lock(mutex_);
    if (busy_) return false;
    busy_ = true;
    return true;
}

void CodexAppServerAdapter::release() {
    const std::lock_guard lock(mutex_);
    busy_ = false;
}

InvoiceAnalysis CodexAppServerAdapter::analyze(const InvoiceAnalysisRequest& request, std::stop_token stop) {
    request.validate();
    if (!claim()) throw InferenceError(Kind::busy);
    std::exception_ptr failure;
    try {
        if (stop.stop_requested()) throw support::CancellationError();
        const auto engine = prepare_(stop);
        if (!engine) throw InferenceError(Kind::transportLost);
        InvoiceAnalysis analysis = engine->analyze(request, stop);
        release();
        return analysis;
    } catch (...) {
        failure = std::current_exception();
    }
    release();
    throw normalised(failure);
}

std::optional<InferenceError> CodexAppServerAdapter::diagnostic(std::stop_token stop) {
    if (!claim()) return InferenceError(Kind::busy);
    std::optional<InferenceError> result;
    try {
        if (stop.stop_requested()) throw support::CancellationError();
        const auto engine = prepare_(stop);
        if (!engine) throw InferenceError(Kind::transportLost);
        engine->validateWithoutDispatch(true, stop);
    } catch (...) {
        result = normalised(std::current_exception());
    }
    release();
    return result;
}

}  // namespace codex_inference
