/*
 * Holds the coordinator's busy state for one operation and releases it on destruction. host_ is
 * both the claim and the link to the host: it stays null when the state was already busy, and the
 * destructor then does nothing. closeWith() only stores the closing line; publishClosingStatus()
 * writes it when the guard is released by the destructor or by handOverToScan().
 */
#include "coordinator/operations/operation_sequence.hpp"

#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_host.hpp"
#include "coordinator/state/published_state.hpp"

namespace vaderuzuze {

OperationSequence::OperationSequence(OperationHost& host) {
    PublishedState& state = host.publishedState();
    if (state.busy()) return;
    state.setBusy(true);
    host_ = &host;
}

// The cast selects the host overload; without it this constructor would delegate to itself.
OperationSequence::OperationSequence(InboxCoordinator& coordinator)
    : OperationSequence(static_cast<OperationHost&>(coordinator)) {}

OperationSequence::~OperationSequence() {
    if (!host_) return;
    publishClosingStatus();
    host_->finishWork();
}

void OperationSequence::closeWith(std::string status, StatusLineKind kind) {
    closingStatus_ = std::move(status);
    closingKind_ = kind;
    // Drops what an earlier call of the other overload left, so its paths and operation cannot
    // attach to this status.
    closingKindred_.clear();
    closingOperation_.reset();
}

void OperationSequence::closeWith(std::string status, std::vector<std::string> kindredPaths,
                                  std::optional<support::UUID> operation) {
    closingStatus_ = std::move(status);
    closingKind_ = StatusLineKind::answer;
    closingKindred_ = std::move(kindredPaths);
    closingOperation_ = std::move(operation);
}

void OperationSequence::handOverToScan() {
    if (!host_) return;
    publishClosingStatus();
    host_->publishedState().setBusy(false);
    // A null host_ keeps the destructor from running the finish step.
    host_ = nullptr;
}

void OperationSequence::finishReleasedDecision(InboxCoordinator& coordinator) {
    if (!coordinator.busy()) coordinator.finishWork();
}

void OperationSequence::publishClosingStatus() {
    if (closingStatus_) {
        PublishedState& state = host_->publishedState();
        if (closingKindred_.empty() && !closingOperation_)
            state.setStatus(std::move(*closingStatus_), closingKind_);
        else
            state.setStatus(std::move(*closingStatus_), std::move(closingKindred_), std::move(closingOperation_));
    }
    // A moved-from string leaves the optional engaged, so it is reset explicitly.
    closingStatus_.reset();
    closingKindred_.clear();
    closingOperation_.reset();
}

}  // namespace vaderuzuze
