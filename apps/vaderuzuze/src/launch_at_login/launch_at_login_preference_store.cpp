/*
 * Reads and writes one on-or-off wish in a typed store and keeps no copy of it, so each load asks
 * the store afresh.
 */
#include "launch_at_login/launch_at_login_preference_store.hpp"

#include <utility>

namespace vaderuzuze {

LaunchAtLoginPreferenceStore::LaunchAtLoginPreferenceStore(TypedPreferences& defaults, std::string preferenceKey)
    : defaults_(defaults), preferenceKey_(std::move(preferenceKey)) {}

std::optional<bool> LaunchAtLoginPreferenceStore::storedValue() const {
    const std::optional<PreferenceValue> stored = defaults_.value(preferenceKey_);
    // The type is checked first because std::get would throw on a text or number.
    if (!stored || !std::holds_alternative<bool>(*stored)) return std::nullopt;
    return std::get<bool>(*stored);
}

// A stored false wins over a default of true.
bool LaunchAtLoginPreferenceStore::load(bool defaultEnabled) const { return storedValue().value_or(defaultEnabled); }

void LaunchAtLoginPreferenceStore::save(bool enabled) { defaults_.setValue(preferenceKey_, enabled); }

}  // namespace vaderuzuze
