#pragma once
// The parts of a callback URL the sign-in checks, read by the URL parser of
// the transport's library; the query items are split by our own code.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mail_intake {

struct CallbackQueryItem {
    std::string name;
    // None for an item without "=".
    std::optional<std::string> value;
};

struct CallbackURLParts {
    std::string scheme;
    std::string host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
};

// None when the text is no URL.
std::optional<CallbackURLParts> callbackURLParts(const std::string& url);

// Items split at "&" and the first "=", each half %XX-decoded; "+" stays
// "+". None when an escape is malformed.
std::optional<std::vector<CallbackQueryItem>> callbackQueryItems(std::string_view query);

}  // namespace mail_intake
