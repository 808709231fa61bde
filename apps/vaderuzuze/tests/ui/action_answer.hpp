#pragma once
// What the coordinator answers to one action a test clicks: the status line
// about the action's own operation, written since the object was made
// (before the click). A line left by an earlier action, or about another
// operation, is no answer, however its words read.
#include <cstdint>

#include "coordinator/inbox_coordinator.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze::testing {

class ActionAnswer {
public:
    ActionAnswer(const InboxCoordinator& coordinator, const support::UUID& operation)
        : coordinator_(coordinator), operation_(operation), writesBefore_(coordinator.statusWrites()) {}
    bool given() const {
        return coordinator_.statusWrites() > writesBefore_ && coordinator_.statusOperation() == operation_;
    }

private:
    const InboxCoordinator& coordinator_;
    support::UUID operation_;
    std::uint64_t writesBefore_;
};

}  // namespace vaderuzuze::testing
