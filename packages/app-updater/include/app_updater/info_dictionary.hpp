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

}  // namespace app_updater
