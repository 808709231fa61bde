#pragma once
// Where Google's services live. These are the only provider names in the
// program: the transport admits exactly the two hosts it talks to, and the
// sign-in builds its browser address and its checks from the rest.
#include <string_view>

namespace mail_intake::gmail_endpoints {

// The Gmail REST interface; every request path is appended to the base path.
inline constexpr std::string_view kRESTHost = "gmail.googleapis.com";
inline constexpr std::string_view kRESTBasePath = "/gmail/v1/users/me/";

// Opened in the user's browser, never through the transport.
inline constexpr std::string_view kAuthorizationHost = "accounts.google.com";
inline constexpr std::string_view kAuthorizationOrigin = "https://accounts.google.com";
inline constexpr std::string_view kAuthorizationPath = "/o/oauth2/v2/auth";

inline constexpr std::string_view kTokenHost = "oauth2.googleapis.com";
inline constexpr std::string_view kTokenOrigin = "https://oauth2.googleapis.com";
inline constexpr std::string_view kTokenPath = "/token";

// Read-only access to the mailbox, and nothing else.
inline constexpr std::string_view kReadOnlyScope = "https://www.googleapis.com/auth/gmail.readonly";

// Every desktop client ID that Google issues ends with this.
inline constexpr std::string_view kDesktopClientIDSuffix = ".apps.googleusercontent.com";

// The two hosts the transport may reach.
inline constexpr std::string_view kAllowedHosts[] = {kRESTHost, kTokenHost};

}  // namespace mail_intake::gmail_endpoints
