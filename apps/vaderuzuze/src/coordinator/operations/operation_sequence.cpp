#include "coordinator/operations/operation_sequence.hpp"

#include <utility>

#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

OperationSequence::OperationSequence(InboxCoordinator& coordinator) {
    if (coordinator.busy()) return;
    coordinator.state_.setBusy(true);
    coordinator_ = &coordinator;
}

OperationSequence::~OperationSequence() {
    if (!coordinator_) return;
    publishClosingStatus();
    coordinator_->finishWork();
}

void OperationSequence::closeWith(std::string status) { closingStatus_ = std::move(status); }

void OperationSequence::handOverToScan() {
    if (!coordinator_) return;
    publishClosingStatus();
    coordinator_->state_.setBusy(false);
    coordinator_ = nullptr;
}

void OperationSequence::finishReleasedDecision(InboxCoordinator& coordinator) {
    if (!coordinator.busy()) coordinator.finishWork();
}

void OperationSequence::publishClosingStatus() {
    if (closingStatus_) coordinator_->state_.setStatus(std::move(*closingStatus_));
    closingStatus_.reset();
}

}  // namespace vaderuzuze
