/*
 * Passes placeholder questions and the thread's download policy to the system-call table, and
 * builds on them a scope that switches downloading off.
 */
#include "coordinator/scanning/local_files.hpp"

#include "support/error.hpp"

namespace vaderuzuze {

bool isDataless(const struct stat& status) { return support::systemCalls().isDataless(status); }

std::optional<MaterializationPolicy> threadMaterializationPolicy() {
    return support::systemCalls().threadMaterializationPolicy();
}

bool setThreadMaterializationPolicy(MaterializationPolicy policy) {
    return support::systemCalls().setThreadMaterializationPolicy(policy);
}

MaterializationOffScope::MaterializationOffScope() {
    auto previous = threadMaterializationPolicy();
    // A throw here leaves no object, so the destructor never runs and previous_ is never read
    // unset.
    if (!previous || !setThreadMaterializationPolicy(MaterializationPolicy::off))
        throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    previous_ = *previous;
}

// Must run on the constructing thread, because the policy is per thread.
MaterializationOffScope::~MaterializationOffScope() { setThreadMaterializationPolicy(previous_); }

}  // namespace vaderuzuze
