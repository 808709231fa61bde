#pragma once
// The filing operations whose intent an item records while the filing that
// saved it has not saved its outcome yet. A reload must not repair such an
// item: before the engine journals the operation, the repair would take the
// operation from the item as one that never began, and a repair saved after
// the outcome would overwrite it. The filing records its intent and its
// outcome under the same lock under which the reload repairs items, so a
// reload sees an item either before its intent, while in flight, or after
// its outcome.
#include <functional>
#include <mutex>
#include <set>

#include "support/uuid.hpp"

namespace vaderuzuze {

class InFlightFilings final {
public:
    // Adds the operation and runs save (the intent's save) under the lock;
    // when save throws, the operation is not in flight.
    void recordIntent(const support::UUID& operationID, const std::function<void()>& save);
    // Runs save (the outcome's save) under the lock and takes the operation
    // out, also when save throws.
    void recordOutcome(const support::UUID& operationID, const std::function<void()>& save);
    // Takes the operation out, for a filing that ends before its outcome.
    void forget(const support::UUID& operationID);

    // For the reload's repair: hold the lock while the items are read and
    // repaired, and ask while holding it.
    [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(lock_); }
    bool containsWhileHeld(const support::UUID& operationID) const { return ids_.count(operationID) != 0; }

private:
    std::mutex lock_;
    std::set<support::UUID> ids_;
};

}  // namespace vaderuzuze
