#pragma once
// Cloud placeholder ("dataless") files do not exist on Linux: every file a
// folder lists is on this computer. The inbox still asks both questions in
// this one place; the answers come from support's system-call table, so
// that a platform with placeholders changes only there.
#include <optional>

#include <sys/stat.h>

#include "support/system_calls.hpp"

namespace vaderuzuze {

// Whether an entry is a placeholder whose content is not on this computer.
bool isDataless(const struct stat& status);

// Whether file access on the calling thread may download a placeholder's
// content. Per thread; on Linux it is bookkeeping only.
using MaterializationPolicy = support::MaterializationPolicy;
std::optional<MaterializationPolicy> threadMaterializationPolicy();
bool setThreadMaterializationPolicy(MaterializationPolicy policy);

// Switches materialization off on the calling thread for its lifetime and
// restores the previous setting at its end, also when nested. Throws the
// read-permission file error (257) when the setting cannot be read or set.
class MaterializationOffScope {
public:
    MaterializationOffScope();
    ~MaterializationOffScope();
    MaterializationOffScope(const MaterializationOffScope&) = delete;
    MaterializationOffScope& operator=(const MaterializationOffScope&) = delete;

private:
    MaterializationPolicy previous_;
};

}  // namespace vaderuzuze
