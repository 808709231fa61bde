#include "coordinator/scanning/local_files.hpp"

#include "support/error.hpp"

namespace vaderuzuze {
namespace {
thread_local MaterializationPolicy currentPolicy = MaterializationPolicy::standard;
}  // namespace

bool isDataless(const struct stat&) { return false; }

std::optional<MaterializationPolicy> threadMaterializationPolicy() { return currentPolicy; }

bool setThreadMaterializationPolicy(MaterializationPolicy policy) {
    currentPolicy = policy;
    return true;
}

MaterializationOffScope::MaterializationOffScope() {
    auto previous = threadMaterializationPolicy();
    if (!previous || !setThreadMaterializationPolicy(MaterializationPolicy::off))
        throw support::cocoaError(support::CocoaCode::fileReadNoPermission);
    previous_ = *previous;
}

MaterializationOffScope::~MaterializationOffScope() { setThreadMaterializationPolicy(previous_); }

}  // namespace vaderuzuze
