// One AI analysis of one item: guards on the main thread, then the
// preparation on the worker, the cache's answer or one reserved model
// call, and the storing step; it always leaves the item in review and
// never touches the file. Cancellation and a pause of watching are looked
// at only between the steps, never between the reservation and the call.
#include <algorithm>
#include <exception>
#include <optional>
#include <stop_token>

#include "codex_inference/codex_app_server_adapter.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "coordinator/analysis/analysis_keys.hpp"
#include "coordinator/analysis/analysis_steps.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_sequence.hpp"

namespace vaderuzuze {
namespace {

using codex_inference::InvoiceAnalysis;

const char* const kRunning = "Begrenzte KI-Analyse \u00FCber deinen ChatGPT-Plan\u2026";
const char* const kCancelled = "Analyse abgebrochen. Kein automatischer Wiederholungsversuch.";
// Shown whenever reserve() returns false; the result does not tell a used-up day from a request
// key that may not be repeated, so the text names both.
const char* const kPaused =
    "KI pausiert: Tagesgrenze von drei Versuchen oder fr\u00FCherer ungekl\u00E4rter Versuch. "
    "Keine automatische Wiederholung.";
const char* const kStopped = "KI-Analyse angehalten: ";
const char* const kReused = "Gespeicherte Analyse wiederverwendet. Kein Modellaufruf.";
const char* const kStored = "KI-Vorschlag gespeichert. Dateien unver\u00E4ndert.";

}  // namespace

// The day is taken when the reservation is built, not when the analysis starts: a preparation that
// runs past midnight counts against the new day. Without a set clock the real time is used.
std::string InboxCoordinator::analysisDay() const {
    return vaderuzuze::analysisDay(analysisClock_ ? analysisClock_() : support::Date::now());
}

// Does nothing while another operation or analysis runs; a request is dropped, not queued.
void InboxCoordinator::requestAnalysis(LibraryItem item, bool automatic) {
    if (busy() || analysisTask_) return;
    // Set before the task starts: a task that ends at its first guard
    // clears it at once.
    TaskHandle handle;
    analysisTask_ = handle;
    // QCoro starts the task at once, and it runs on after the returned object is dropped. The task
    // gets the handle's own flag, so cancelling through the handle reaches it.
    runAnalysisTask(this, std::move(item), automatic, handle.cancellation);
}

// Item and flag are taken by value because the coroutine outlives the call that starts it;
// references would dangle after the first suspension. The coordinator behind `self` must live
// until the task ends.
QCoro::Task<> InboxCoordinator::runAnalysisTask(InboxCoordinator* self, LibraryItem item, bool automatic,
                                                CancellationFlag cancellation) {
    std::shared_ptr<codex_inference::InvoiceAnalysisProvider> provider =
        self->analysisProviderFactory_ ? self->analysisProviderFactory_()
                                       : std::make_shared<codex_inference::CodexAppServerAdapter>();
    co_await self->analyzeInvoice(std::move(item), provider, automatic, cancellation);
    // Let go before the handle is cleared, so this reference is gone when the next analysis may
    // start.
    provider.reset();
    // Clears only its own handle, known by the flag: a handle set for another task in the meantime
    // stays.
    if (self->analysisTask_ && self->analysisTask_->cancellation == cancellation) self->analysisTask_.reset();
}

QCoro::Task<> InboxCoordinator::analyzeInvoice(LibraryItem item,
                                               std::shared_ptr<codex_inference::InvoiceAnalysisProvider> provider,
                                               bool automatic, CancellationFlag cancellation) {
    // The guards up to the operation return without a status text, so a refused request leaves the
    // shown status alone.
    if (busy() || !store_ || item.operationID) co_return;
    const auto& roots = state_.roots();
    const auto found = std::find_if(roots.begin(), roots.end(),
                                    [&](const LibraryRoot& root) { return item.rootID && root.id == *item.rootID; });
    if (found == roots.end() || !found->cloudAnalysisConsent) co_return;
    if (!canReadContent(item.sourceURL, item.rootID)) co_return;
    OperationSequence operation(*this);
    if (!operation) co_return;

    // A copy, since `roots` refers to state that may be replaced while the coroutine is suspended.
    // It also keeps the consent revision of the start, against which the later steps compare the
    // stored folder.
    const LibraryRoot folder = *found;
    const std::int64_t generation = scanGeneration_;
    const std::vector<FilingProfile> profiles = state_.profiles();
    const std::vector<support::FileURL> discoveryRoots = archiveDiscoveryRoots_;
    state_.setStatus(kRunning);

    std::exception_ptr failure;
    bool reused = false;
    try {
        // The closures for the worker own copies of what they use, the shared store included, and
        // read no member of the coordinator from the other thread.
        auto prepare = [store = store_, item, folder, recognizers = textRecognizerFactory_] {
            return analysis_steps::prepare(*store, item, folder, recognizers);
        };
        const analysis_steps::Prepared prepared = co_await onInboxWorker(prepare);
        if (cancellation.isCancelled()) {
            operation.closeWith(kCancelled);
            co_return;
        }
        // A generation that moved on during the wait ends the analysis without a text of its own;
        // cancellation, looked at first, does report itself.
        if (scanGeneration_ != generation) co_return;

        std::optional<InvoiceAnalysis> analysis;
        if (prepared.cached) {
            // A cached result passes the same validated() check as a fresh answer, here against
            // the excerpt just read. It needs no reservation.
            analysis = codex_inference::decodeInvoiceAnalysis(prepared.cached->result).validated(prepared.request);
            reused = true;
        } else {
            auto reserve = [store = store_, folder, item, day = analysisDay(),
                            requestKey = analysisRequestKey(prepared.key), automatic] {
                return analysis_steps::reserve(*store, folder, item, day, requestKey, automatic);
            };
            const bool reserved = co_await onInboxWorker(reserve);
            if (!reserved) {
                operation.closeWith(kPaused);
                co_return;
            }
            // The call follows the reservation at once; a stop reaches the
            // back end, which ends with its own error.
            std::stop_source stop;
            // Copies of a stop_source share one state, so the copy in the callback stops the token
            // given to the call.
            cancellation.whenCancelled([stop]() mutable { stop.request_stop(); });
            auto call = [provider, request = prepared.request, token = stop.get_token()] {
                return provider->analyze(request, token).validated(request);
            };
            InvoiceAnalysis answered = co_await onInboxWorker(call);
            analysis = std::move(answered);
        }
        // An answer that arrives after cancellation is dropped, neither cached nor stored, while
        // its reservation stays spent.
        if (cancellation.isCancelled()) {
            operation.closeWith(kCancelled);
            co_return;
        }
        if (scanGeneration_ != generation) co_return;

        // Both branches above have set `analysis`, so it can be dereferenced here.
        auto storing = [store = store_, item, folder, prepared, result = *analysis, profiles, discoveryRoots,
                        hook = analysisStepHook_] {
            analysis_steps::storeResult(*store, item, folder, prepared, result, profiles, discoveryRoots, hook);
        };
        co_await onInboxWorker(storing);
        // Comes after the write, so the reload works from a store that already holds the result.
        co_await reload(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        operation.closeWith(kStopped + localizedDescription(failure));
        co_return;
    }
    operation.closeWith(reused ? kReused : kStored);
}

}  // namespace vaderuzuze
