#pragma once
// The build's own description of itself: version, build number and the
// update settings, as key and value. The application compiles one in; tests
// hand in dictionaries of their own.
#include <map>
#include <string>
#include <variant>

namespace app_updater {

using InfoValue = std::variant<std::string, double, bool>;
using InfoDictionary = std::map<std::string, InfoValue>;

// The keys of the update framework: where it reads its feed and its public
// signing key (the raw 32-byte Ed25519 key in Base64).
inline constexpr const char* kFeedURLKey = "VaderuzuzeUpdateFeedURL";
inline constexpr const char* kPublicKeyKey = "VaderuzuzeUpdatePublicKey";

// The text stored under `key`; none when the key is missing or holds no
// text.
inline const std::string* infoText(const InfoDictionary& info, const std::string& key) {
    const auto found = info.find(key);
    return found == info.end() ? nullptr : std::get_if<std::string>(&found->second);
}

}  // namespace app_updater
