/*
 * Keeps the set of running filings in step with what their saves store, by changing both under one
 * lock.
 */
#include "coordinator/filing/in_flight_filings.hpp"

namespace vaderuzuze {

// The mutex is not recursive and stays held while save runs, so save must not call back into this
// object.
void InFlightFilings::recordIntent(const support::UUID& operationID, const std::function<void()>& save) {
    const std::lock_guard<std::mutex> held(lock_);
    ids_.insert(operationID);
    try {
        save();
    } catch (...) {
        ids_.erase(operationID);
        throw;
    }
}

void InFlightFilings::recordOutcome(const support::UUID& operationID, const std::function<void()>& save) {
    const std::lock_guard<std::mutex> held(lock_);
    try {
        save();
    } catch (...) {
        ids_.erase(operationID);
        throw;
    }
    ids_.erase(operationID);
}

void InFlightFilings::forget(const support::UUID& operationID) {
    const std::lock_guard<std::mutex> held(lock_);
    ids_.erase(operationID);
}

}  // namespace vaderuzuze
