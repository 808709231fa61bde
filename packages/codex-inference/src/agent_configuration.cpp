// The MCP servers of the user's agent configuration, read just well enough
// to name each one, and refusing every way of declaring one that a line
// reader cannot name safely.
#include <algorithm>
#include <set>
#include <string_view>

#include "codex_inference/inference_error.hpp"
#include "codex_inference/native_codex_factory.hpp"
#include "mcp_identifier.hpp"
#include "support/file_manager.hpp"
#include "support/unicode.hpp"

namespace codex_inference {

namespace {

constexpr std::string_view kTablePrefix = "[mcp_servers.";

[[noreturn]] void refuse() {
    throw InferenceError(InferenceError::Kind::unsafeConfiguration);
}

// Tabs, the carriage return of a CR LF line end, and the Unicode space
// separators (U+0020, U+00A0, U+1680, U+2000-U+200A, U+202F, U+205F,
// U+3000) in their UTF-8 forms.
constexpr std::string_view kBlanks[] = {
    "\t", "\r", " ", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::string_view trimmed(std::string_view line) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto blank : kBlanks) {
            if (line.starts_with(blank)) line.remove_prefix(blank.size()), changed = true;
            if (line.ends_with(blank)) line.remove_suffix(blank.size()), changed = true;
        }
    }
    return line;
}

}  // namespace

std::vector<std::string> NativeCodexFactory::configuredMCPIdentifiers(const std::string& path) {
    if (!support::entryExists(path)) return {};
    const std::string text = support::readWholeFile(path);
    if (!support::isValidUTF8(text)) throw support::cocoaError(support::CocoaCode::fileReadCorruptFile);

    std::set<std::string> identifiers;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

        if (line.starts_with("mcp_servers")) refuse();
        if (!line.starts_with("[mcp_servers")) continue;
        if (!line.starts_with(kTablePrefix)) refuse();
        const std::string_view tail = line.substr(kTablePrefix.size());
        const std::size_t stop = tail.find_first_of(".]");
        if (stop == std::string_view::npos) refuse();
        const std::string_view identifier = tail.substr(0, stop);
        if (!isValidMCPIdentifier(identifier)) refuse();
        identifiers.emplace(identifier);
    }
    return {identifiers.begin(), identifiers.end()};
}

}  // namespace codex_inference
