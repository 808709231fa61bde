/*
 * Keeps typed values in a map backed by a JSON file: the constructor fills it, value() answers
 * from memory, and setValue() writes the file before it changes the map. The file is not read
 * again after construction, so a change made to it from outside goes unnoticed and the next
 * setValue() overwrites it.
 */
#include "launch_at_login/typed_preferences.hpp"

#include <map>
#include <utility>

#include "support/file_manager.hpp"
#include "support/json.hpp"

namespace vaderuzuze {

struct JsonFilePreferences::Values {
    std::map<std::string, PreferenceValue> byKey;
};

namespace {

std::optional<PreferenceValue> fromJson(const support::Json& value) {
    if (value.is_boolean()) return PreferenceValue(value.get<bool>());
    // Integers become doubles as well: a stored 3 reads back as 3.0.
    if (value.is_number()) return PreferenceValue(value.get<double>());
    if (value.is_string()) return PreferenceValue(value.get<std::string>());
    return std::nullopt;
}

support::Json toJson(const PreferenceValue& value) {
    return std::visit([](const auto& held) { return support::Json(held); }, value);
}

}  // namespace

JsonFilePreferences::JsonFilePreferences(std::string path)
    : path_(std::move(path)), values_(std::make_unique<Values>()) {
    if (!support::existsFollowingLinks(path_)) return;
    try {
        const support::Json object = support::decodeJson(support::readWholeFile(path_));
        if (!object.is_object()) return;
        // Entries of another type, such as null or an array, are skipped and so are absent from
        // the next write.
        for (const auto& [key, stored] : object.items())
            if (auto value = fromJson(stored)) values_->byKey.emplace(key, std::move(*value));
    } catch (const support::Error&) {
        values_->byKey.clear();
    }
}

// Defined here because unique_ptr needs the complete Values to delete it.
JsonFilePreferences::~JsonFilePreferences() = default;

std::optional<PreferenceValue> JsonFilePreferences::value(const std::string& key) const {
    const auto found = values_->byKey.find(key);
    if (found == values_->byKey.end()) return std::nullopt;
    return found->second;
}

void JsonFilePreferences::setValue(const std::string& key, const PreferenceValue& value) {
    // Works on a copy: if the write throws, the map stays as it was.
    std::map<std::string, PreferenceValue> changed = values_->byKey;
    changed.insert_or_assign(key, value);
    support::Json object = support::Json::object();
    for (const auto& [name, held] : changed) object[name] = toJson(held);
    support::writeFileAtomically(path_, support::encodeJson(object));
    values_->byKey = std::move(changed);
}

}  // namespace vaderuzuze
