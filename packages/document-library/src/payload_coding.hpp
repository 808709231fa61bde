/*
 * Writes URL lists as arrays of absolute URL strings, reads URL and UUID lists back with a check
 * on each element, and brings URLs into standardized form. The list readers do not standardize
 * anything themselves; a caller that wants it does so afterwards, as LibraryRoot's constructor
 * does with its excluded paths.
 */
#pragma once
// How the library writes the shared value types inside its JSON payloads.
// Readers use the strict accessors of support/json.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace document_library::coding {

using support::Json;

inline Json urlArray(const std::vector<support::FileURL>& urls) {
    Json array = Json::array();
    for (const auto& url : urls) array.push_back(url.absoluteString());
    return array;
}

inline std::vector<support::FileURL> requireURLArray(const Json& object, std::string_view key) {
    const Json& array = support::arrayValue(support::requireObjectValue(object, key), key);
    std::vector<support::FileURL> urls;
    urls.reserve(array.size());
    // An element that is refused ends the whole read, so a caller does not get a shortened list.
    for (const auto& element : array) urls.push_back(support::urlValue(element, key));
    return urls;
}

inline std::vector<support::UUID> requireUUIDArray(const Json& object, std::string_view key) {
    const Json& array = support::arrayValue(support::requireObjectValue(object, key), key);
    std::vector<support::UUID> ids;
    ids.reserve(array.size());
    for (const auto& element : array) ids.push_back(support::uuidValue(element, key));
    return ids;
}

// The vector is taken by value: this copy is rewritten in place and returned, and the caller's own
// list stays unchanged.
inline std::vector<support::FileURL> standardizedAll(std::vector<support::FileURL> urls) {
    for (auto& url : urls) url = url.standardized();
    return urls;
}

inline std::optional<support::FileURL> standardizedIfPresent(const std::optional<support::FileURL>& url) {
    if (!url) return std::nullopt;
    return url->standardized();
}

}  // namespace document_library::coding
