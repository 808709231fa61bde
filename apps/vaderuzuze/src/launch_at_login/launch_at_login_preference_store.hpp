#pragma once
// A remembered wish to start at login, kept under one key of a typed store.
// Only a stored Bool counts: anything else under the key reads as nothing.
#include <optional>
#include <string>

#include "launch_at_login/typed_preferences.hpp"

namespace vaderuzuze {

class LaunchAtLoginPreferenceStore {
public:
    // The store must outlive this.
    LaunchAtLoginPreferenceStore(TypedPreferences& defaults, std::string preferenceKey);

    std::optional<bool> storedValue() const;
    bool load(bool defaultEnabled) const;
    void save(bool enabled);

private:
    TypedPreferences& defaults_;
    std::string preferenceKey_;
};

}  // namespace vaderuzuze
