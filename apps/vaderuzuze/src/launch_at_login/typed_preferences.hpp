#pragma once
// A key-value store that keeps each value's type: a Bool stored reads back
// as a Bool, a text as a text. The application's INI settings cannot tell
// them apart (a Bool comes back as the text "true").
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vaderuzuze {

using PreferenceValue = std::variant<bool, double, std::string>;

class TypedPreferences {
public:
    virtual ~TypedPreferences() = default;
    virtual std::optional<PreferenceValue> value(const std::string& key) const = 0;
    virtual void setValue(const std::string& key, const PreferenceValue& value) = 0;
};

// The values as one JSON object in a file of their own, read when made and
// written whole on each change (a temporary file synced and renamed).
// Unreadable contents count as no values.
class JsonFilePreferences final : public TypedPreferences {
public:
    explicit JsonFilePreferences(std::string path);
    ~JsonFilePreferences() override;

    std::optional<PreferenceValue> value(const std::string& key) const override;
    // Throws the file system's error when the file cannot be written.
    void setValue(const std::string& key, const PreferenceValue& value) override;

private:
    struct Values;
    std::string path_;
    std::unique_ptr<Values> values_;
};

}  // namespace vaderuzuze
