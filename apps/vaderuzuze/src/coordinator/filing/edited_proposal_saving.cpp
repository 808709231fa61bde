// Saving a proposal the user edited in a row or the review sheet: one user
// decision like a filing, holding the decision slot, with the proof on the
// worker that the item and its file are still what the user saw.
#include <exception>
#include <optional>
#include <utility>

#include "coordinator/filing/decision_slot_release.hpp"
#include "coordinator/filing/edited_proposal.hpp"
#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "document_workflow/pdf_filename.hpp"

namespace vaderuzuze {

QCoro::Task<bool> InboxCoordinator::saveFilingProposal(LibraryItem item, std::string name,
                                                       std::vector<support::FileURL> destinations,
                                                       bool retainSource, bool compression) {
    const support::UUID id = item.id;
    const bool holdsSlot = co_await waitForDecisionSlot(id);
    if (!holdsSlot) co_return false;
    DecisionSlotRelease slot(*this, id);
    if (state_.busy() || !store_ || document_workflow::PDFFilename::problem(name) || item.operationID)
        co_return false;

    std::optional<OperationSequence> operation;
    operation.emplace(*this);
    state_.removeFilingError(id);

    std::exception_ptr failure;
    try {
        auto save = [store = store_, edited = EditedProposal{std::move(item), std::move(name), std::move(destinations),
                                                             retainSource, compression}] {
            saveEditedProposal(*store, edited);
        };
        co_await onInboxWorker(save);
        co_await reload(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string message = "Nicht gespeichert: " + FilingFailureMessage::describe(failure);
        state_.setStatus(message);
        state_.setFilingError(id, message);
        co_return false;
    }
    state_.setStatus("Ablagevorschlag gespeichert. Dateien unver\u00E4ndert.");
    co_return true;
}

}  // namespace vaderuzuze
