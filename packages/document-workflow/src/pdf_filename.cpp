#include "document_workflow/pdf_filename.hpp"

#include <vector>

#include "support/unicode.hpp"

namespace document_workflow::PDFFilename {
namespace {

constexpr std::string_view kDefaultStem = "Dokument";
constexpr std::size_t kExtensionLength = 4;  // ".pdf" in any case

bool isDotOrWhiteSpace(char32_t c) { return c == U'.' || support::isWhiteSpaceAndNewlines(c); }

std::u32string trimDotsAndWhiteSpace(std::u32string text) {
    std::size_t begin = 0;
    while (begin < text.size() && isDotOrWhiteSpace(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && isDotOrWhiteSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool endsWithPDFExtension(std::string_view text) {
    if (text.size() < kExtensionLength) return false;
    auto tail = text.substr(text.size() - kExtensionLength);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'p' && lower(tail[2]) == 'd' && lower(tail[3]) == 'f';
}

// Whole user-perceived characters are removed from the end until the name
// fits; a letter is never split.
std::string cutToByteLimit(const std::string& stem, std::size_t extensionBytes) {
    if (stem.size() + extensionBytes <= maximumBytes) return stem;
    auto clusters = support::graphemeClusters(stem);
    std::size_t bytes = stem.size();
    while (!clusters.empty() && bytes + extensionBytes > maximumBytes) {
        bytes -= clusters.back().size();
        clusters.pop_back();
    }
    return stem.substr(0, bytes);
}

}  // namespace

std::string normalized(std::string_view name) {
    std::u32string kept;
    for (char32_t c : support::codePoints(name)) {
        if (support::isControlOrFormat(c)) continue;
        kept.push_back(c == U'/' || c == U':' ? U'-' : c);
    }
    std::string text = support::trimWhiteSpace(support::utf8(kept));

    // Whether the name ends in ".pdf" ignoring case decides on ASCII bytes:
    // no other character lowercases to these letters. The extension keeps
    // its capitals.
    std::string extension = ".pdf";
    std::string stem = text;
    if (endsWithPDFExtension(text)) {
        extension = text.substr(text.size() - kExtensionLength);
        stem = text.substr(0, text.size() - kExtensionLength);
    }
    stem = support::utf8(trimDotsAndWhiteSpace(support::codePoints(stem)));
    stem = cutToByteLimit(stem, extension.size());
    stem = support::utf8(trimDotsAndWhiteSpace(support::codePoints(stem)));
    if (stem.empty()) stem = kDefaultStem;
    return stem + extension;
}

std::optional<std::string> problem(std::string_view name) {
    std::string correction = normalized(name);
    // Equality as text, so a name in another Unicode composition of the same
    // letters passes; bytes that are no UTF-8 never do.
    if (support::isValidUTF8(name) && support::canonicallyEqual(name, correction)) return std::nullopt;
    return "Kein gültiger PDF-Dateiname. Korrektur: „" + correction + "“";
}

}  // namespace document_workflow::PDFFilename
