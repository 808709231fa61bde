/*
 * Decides from the raw text of a URL whether its host is on the allowed list. An empty host stands
 * for refusal, so malformed input and a missing authority end the same way.
 */
#include "request_target.hpp"

#include <algorithm>

namespace mail_intake {

std::string_view writtenHost(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return {};
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return {};  // address literals are never allowed hosts
    std::string_view host = authority.substr(0, authority.find(':'));
    // Runs only when a colon follows the host. An empty port, as in "host:", passes, while
    // "host:8x" is refused.
    if (host.size() < authority.size()) {
        const std::string_view port = authority.substr(host.size() + 1);
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
    }
    return host;
}

bool isAllowedTarget(std::string_view url, std::span<const std::string_view> allowedHosts) {
    if (!url.starts_with("https:")) return false;
    const std::string_view host = writtenHost(url);
    if (host.empty()) return false;
    return std::find(allowedHosts.begin(), allowedHosts.end(), host) != allowedHosts.end();
}

}  // namespace mail_intake
