#include "document_workflow/source_naming.hpp"

#include <memory>
#include <set>

#include <poppler-page.h>

#include "pdf_document.hpp"
#include "support/regex.hpp"
#include "support/unicode.hpp"

namespace document_workflow::SourceNaming {

namespace {

// None of these letters has a case variant outside ASCII, so matching them
// case-insensitively is the same under every locale's rules.
const support::Regex& subscriptionLabel() {
    static const support::Regex pattern("(?i)claude pro");
    return pattern;
}

// The bracket holds a hyphen-minus, an en dash and an em dash.
const support::Regex& maxPlanMultiplier() {
    static const support::Regex pattern("\\bmax\\s+plan\\s*[-\u2013\u2014]\\s*(\\d+)\\s*x\\b");
    return pattern;
}

// Replaced by byte ranges, so that the rest of a name that is not UTF-8
// keeps its bytes.
std::string replacingLabel(std::string_view name, const std::string& replacement) {
    std::string result;
    std::size_t copied = 0;
    for (const auto& match : subscriptionLabel().findAll(name)) {
        const auto range = match.range(0);
        if (!range) continue;
        result.append(name.substr(copied, range->begin - copied));
        result.append(replacement);
        copied = range->end;
    }
    result.append(name.substr(copied));
    return result;
}

}  // namespace

std::optional<SourceNamingSuggestion> suggestion(std::string_view name, std::string_view text) {
    if (!subscriptionLabel().contains(name)) return std::nullopt;
    const std::string lowercasedText = support::lowercased(text);
    if (lowercasedText.find("anthropic") == std::string::npos) return std::nullopt;
    std::set<std::string> multipliers;
    for (const auto& match : maxPlanMultiplier().findAll(lowercasedText))
        multipliers.insert(match.group(1).value_or(""));
    if (multipliers.size() != 1) return std::nullopt;
    const std::string& multiplier = *multipliers.begin();
    if (multiplier != "5" && multiplier != "20") return std::nullopt;
    std::string proposed = replacingLabel(name, "claude max " + multiplier + "x");
    if (proposed == name) return std::nullopt;
    return SourceNamingSuggestion{std::move(proposed), "PDF nennt Max plan - " + multiplier + "x"};
}

std::optional<SourceNamingSuggestion> suggestion(const support::FileURL& url) {
    const auto document = detail::openPDFDocument(url.path());
    // A document that needs a password shows no text; poppler must not be
    // asked for the pages of one at all (it has no page catalogue then).
    if (!document || document->is_locked()) return std::nullopt;
    std::string text;
    for (int index = 0; index < document->pages(); ++index) {
        if (index > 0) text += '\n';
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (page) text += detail::pageText(*page);
    }
    return suggestion(url.lastPathComponent(), text);
}

}  // namespace document_workflow::SourceNaming
