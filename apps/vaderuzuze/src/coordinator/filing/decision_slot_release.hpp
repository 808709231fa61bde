#pragma once
// A user decision (filing, saving an edited proposal) lets go of the
// decision slot on every way out, and only after its operation has run the
// finish step: declared before the operation, it is destroyed after it.
// While the finish step runs the decision still counts as pending, so that
// step starts no follow-up work; the release runs it again and then may.
#include <optional>
#include <utility>

#include "coordinator/inbox_coordinator.hpp"

namespace vaderuzuze {

class DecisionSlotRelease final {
public:
    // None: nothing to release (an automatic filing takes no slot).
    DecisionSlotRelease(InboxCoordinator& coordinator, std::optional<support::UUID> id)
        : coordinator_(coordinator), id_(std::move(id)) {}
    ~DecisionSlotRelease() {
        if (id_) coordinator_.releaseDecisionSlot(*id_);
    }
    DecisionSlotRelease(const DecisionSlotRelease&) = delete;
    DecisionSlotRelease& operator=(const DecisionSlotRelease&) = delete;

private:
    InboxCoordinator& coordinator_;
    std::optional<support::UUID> id_;
};

}  // namespace vaderuzuze
