/*
 * Tests the identifier byte by byte against literal ASCII ranges, whatever the locale; all_of
 * alone would accept an empty one.
 */
#include "mcp_identifier.hpp"

#include <algorithm>

namespace codex_inference {

bool isValidMCPIdentifier(std::string_view identifier) noexcept {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace codex_inference
