// Filing one item from the inbox: the main-thread part. It checks the
// request, takes `busy`, hands the blocking work to the worker and ends
// with a reload, the outcome in the status line and the finish step; a
// manual filing holds the decision slot from its first step to its return
// and lets go of it only after the finish step, so that nothing the finish
// step would start slips in while the decision still counts as pending.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "coordinator/filing/decision_slot_release.hpp"
#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_worker_step.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow/pdf_filename.hpp"
#include "file_renaming/rename_failure.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;

// The checks before the engine refused the document itself: gone from its
// place, or not what the user saw. Nothing on disk changed, and a scan that
// finds the document again shows the line's cause gone.
FilingLineCause causeOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const file_renaming::RenameFailure& refused) {
        using Kind = file_renaming::RenameFailure::Kind;
        if (refused.kind() == Kind::sourceMissing || refused.kind() == Kind::sourceChanged)
            return FilingLineCause::source;
    } catch (...) {
    }
    return FilingLineCause::other;
}

}  // namespace

void InboxCoordinator::setFilingStepHook(FilingStepHook hook) {
    filingStepHook_ = hook ? std::make_shared<const FilingStepHook>(std::move(hook)) : nullptr;
}

QCoro::Task<bool> InboxCoordinator::file(LibraryItem item, std::string name,
                                         std::vector<support::FileURL> destinations, bool retainSource,
                                         bool compression, bool automatic) {
    const support::UUID id = item.id;
    if (!automatic) {
        const bool holdsSlot = co_await waitForDecisionSlot(id);
        if (!holdsSlot) co_return false;
    }
    DecisionSlotRelease slot(*this, automatic ? std::nullopt : std::optional<support::UUID>(id));
    state_.removeFilingError(id);

    if (state_.busy() || !store_) co_return false;
    const bool open = item.state == LibraryItemState::ready || item.state == LibraryItemState::review;
    if (item.operationID || !open) {
        // Not without a word: the item waits on its operation, whose
        // state its reason says.
        if (!automatic && item.operationID && !item.reason.empty()) state_.setStatus(item.reason);
        co_return false;
    }
    if (!canReadContent(item.sourceURL, item.rootID) || (!retainSource && !canModify(item))) co_return false;
    if (document_workflow::PDFFilename::problem(name)) co_return false;
    if (destinations.empty()) co_return false;
    if (destinations.size() == 1 && compression && !retainSource) {
        state_.setStatus("Komprimierung ben\u00F6tigt eine Arbeitskopie. Original behalten oder "
                         "zus\u00E4tzliches Kopienziel w\u00E4hlen.");
        co_return false;
    }

    std::optional<OperationSequence> operation;
    operation.emplace(*this);
    state_.setStatus(compression ? "Arbeitskopie wird vorbereitet\u2026" : "Ablage wird gepr\u00FCft\u2026");

    FilingWorkerContext context{store_,          compressionNamespace_, compressionProcessorFactory_,
                                textRecognizerFactory_, inFlightFilings_, filingStepHook_,
                                filingCrashInjector_};
    FilingRequest request{std::move(item), std::move(name), std::move(destinations), retainSource,
                          compression, automatic};
    std::exception_ptr failure;
    FilingOutcome outcome;
    try {
        auto work = [context = std::move(context), request = std::move(request)] {
            return fileOnWorker(context, request);
        };
        outcome = co_await onInboxWorker(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The engine's outcome stands once it is known: a reload that fails
        // after it is tried once more, and the outcome is reported either way.
        bool reloaded = false;
        for (int attempt = 0; attempt < 2 && !reloaded; ++attempt) {
            try {
                co_await reload(std::nullopt);
                reloaded = true;
            } catch (...) {
            }
        }
        // The reload's recovery may have settled what the filing could not
        // record (its outcome, or the journal's last write): the item as the
        // journal now leaves it is what the user is told.
        if (reloaded && !outcome.completed) {
            for (const LibraryItem& current : state_.items())
                if (current.id == id && current.state == LibraryItemState::completed) {
                    outcome = {true, current.reason};
                    break;
                }
        }
    }

    if (failure) {
        bool reloaded = false;
        try {
            co_await reload(std::nullopt);
            reloaded = true;
        } catch (...) {
        }
        // The item waited on a filing the window did not show yet (its
        // reload had failed), and this reload's recovery finished it, or
        // one had already filed it: done, and the answer says where it was
        // filed, as above.
        std::optional<LibraryItem> filed;
        if (reloaded)
            for (const LibraryItem& current : state_.items())
                if (current.id == id && current.state == LibraryItemState::completed && current.operationID)
                    filed = current;
        bool filedAsStored = false;
        if (filed) {
            auto completed = [store = store_, operationID = *filed->operationID] {
                const auto stored = store->filingOperation(operationID);
                return stored && stored->state == document_library::FilingOperationState::completed;
            };
            try {
                filedAsStored = co_await onInboxWorker(completed);
            } catch (...) {
            }
        }
        if (filedAsStored) {
            state_.setStatus(filed->reason);
            co_return true;
        }
        const std::string message = std::string(kFilingFailurePrefix) + FilingFailureMessage::describe(failure);
        state_.setFilingError(id, message, causeOf(failure));
        state_.setStatus(message);
        co_return false;
    }
    state_.setStatus(outcome.message);
    if (!outcome.completed) state_.setFilingError(id, outcome.message);
    co_return outcome.completed;
}

}  // namespace vaderuzuze
