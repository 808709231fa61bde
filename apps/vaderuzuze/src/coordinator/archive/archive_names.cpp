/*
 * Turns file and folder names into keys that can be compared, and puts paths in order. A file name
 * is cut to its stem and must begin with a date before it yields a year or provider; the
 * provider's normalized form is what providerFamily looks up. Folder names go through the same
 * normalization before the keyword search.
 */
#include "coordinator/archive/archive_names.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze::archive_names {
namespace {

// Entries must be spelled as normalized returns them, or the search in looksLikeArchive cannot
// find them.
constexpr std::array<std::string_view, 8> kArchiveWords = {
    "rechnung", "rechnungen", "beleg", "belege", "invoice", "invoices", "receipt", "receipts"};

struct Alias {
    std::string_view provider;
    std::string_view family;
};
// Matched whole, not as prefixes: "githubpro" maps to "github", while an unlisted "githubteam"
// stays a family of its own.
constexpr std::array<Alias, 10> kAliases = {{
    {"xai", "xai"},
    {"xaiinc", "xai"},
    {"grok", "xai"},
    {"supergrok", "xai"},
    {"supergrokplus", "xai"},
    {"github", "github"},
    {"githubpro", "github"},
    {"githubcopilot", "github"},
    {"anthropic", "anthropic"},
    {"anthropicpbc", "anthropic"},
}};

// Dropping the extension keeps it out of the provider key when the provider is the last part of
// the name.
std::string stem(std::string_view fileName) {
    return support::deletingPathExtension(support::lastPathComponent(fileName));
}

std::optional<std::string> yearOfStem(const std::string& stemText) {
    static const support::Regex datePrefix(R"(^\d{4}-\d{2}-\d{2})");
    const auto match = datePrefix.find(stemText);
    if (!match) return std::nullopt;
    // Characters, not bytes: \d takes the digits of every script.
    return support::utf8(support::codePoints(match->group(0).value_or("")).substr(0, 4));
}

}  // namespace

// Filters whole code points, so a multi-byte letter is never split. Text without letters or digits
// gives an empty string.
std::string normalized(std::string_view text) {
    std::u32string kept;
    for (const char32_t c : support::codePoints(support::lowercased(text)))
        if (support::isAlphanumeric(c)) kept.push_back(c);
    return support::utf8(kept);
}

std::optional<std::string> year(std::string_view fileName) { return yearOfStem(stem(fileName)); }

std::optional<std::string> provider(std::string_view fileName) {
    const std::string stemText = stem(fileName);
    if (!yearOfStem(stemText)) return std::nullopt;
    const std::string_view separator = " - ";
    const std::size_t first = stemText.find(separator);
    if (first == std::string::npos) return std::nullopt;
    const std::size_t begin = first + separator.size();
    const std::size_t end = stemText.find(separator, begin);
    // In "2024-03-05 - GitHub - Copilot" the first separator is at 10, so the text runs from 13 to
    // the next one at 19. Without a second separator the rest of the stem is taken. The result may
    // be empty, which is not the same as none.
    return normalized(std::string_view(stemText).substr(begin, end == std::string::npos ? end : end - begin));
}

std::string providerFamily(const std::string& provider) {
    for (const Alias& alias : kAliases)
        if (alias.provider == provider) return std::string(alias.family);
    return provider;
}

bool looksLikeArchive(std::string_view folderName) {
    const std::string key = normalized(folderName);
    return std::any_of(kArchiveWords.begin(), kArchiveWords.end(),
                       [&](std::string_view word) { return key.find(word) != std::string::npos; });
}

std::set<std::string> yearTokens(const std::string& folder, const std::vector<std::string>& documentRoots) {
    // The digit guards keep longer numbers out: "20240305" names no year, "2019-2020" names both.
    static const support::Regex yearToken(R"((?<!\d)(?:19|20)\d{2}(?!\d))");
    const std::vector<std::string> components = support::pathComponents(folder);
    // The containing root's own name counts ("Archiv 2019"); what lies above
    // it does not.
    std::size_t rootDepth = 1;
    for (const std::string& root : documentRoots)
        if (support::hasComponentPrefix(root, folder))
            rootDepth = std::max(rootDepth, support::pathComponents(root).size());
    // The last component of the deepest containing root is at rootDepth - 1. The starting value of
    // 1 makes that index 0, the whole path, when no root contains the folder.
    std::set<std::string> tokens;
    for (std::size_t index = rootDepth - 1; index < components.size(); ++index)
        for (const auto& match : yearToken.findAll(components[index])) tokens.insert(match.group(0).value_or(""));
    return tokens;
}

void sortInPathOrder(std::vector<std::string>& paths) {
    // NFC once per path: its UTF-8 bytes sort as its scalar values do.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(paths.size());
    // The key is computed before the path is moved into the pair. Only the key is normalized; the
    // path keeps its own spelling.
    for (auto& path : paths) keyed.emplace_back(support::nfc(path), std::move(path));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t index = 0; index < keyed.size(); ++index) paths[index] = std::move(keyed[index].second);
}

}  // namespace vaderuzuze::archive_names
