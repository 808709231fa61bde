#include "codex_inference/codex_app_server_adapter.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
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

// Where npm keeps the global packages, asked once for all the calls of an
// adapter: npm is a node program that takes a good part of a second to
// start, and the place does not move while the application runs. No answer
// is asked again, so that npm installed later is found.
class NpmRoot {
public:
    std::string get() {
        const std::lock_guard lock(mutex_);
        if (root_.empty()) root_ = NativeCodexFactory::globalNpmRoot();
        return root_;
    }

private:
    std::mutex mutex_;
    std::string root_;
};

}  // namespace

CodexAppServerAdapter::CodexAppServerAdapter()
    : CodexAppServerAdapter([npm = std::make_shared<NpmRoot>()](std::stop_token stop) {
          NativeCodexFactory::Environment installed;
          installed.npmRoot = npm->get();
          return NativeCodexFactory::prepare(NativeCodexFactory::defaultBinary(installed), std::move(stop));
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
