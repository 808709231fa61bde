/*
 * Derives a product-specific file name from the invoice text under the policy's rules, and
 * converts those rules to and from their raw texts. productName splits the name, lowercases the
 * text and tries the GitHub rule before the Lexoffice rule, each only when set to sourceLabel.
 * Each helper gives up with no name as soon as one of its conditions fails, so an unclear text
 * leaves the name alone.
 */
#include "document_workflow/naming_policy.hpp"

#include <set>
#include <vector>

#include "naming_rule_tables.hpp"
#include "support/regex.hpp"
#include "support/unicode.hpp"

namespace document_workflow {

namespace {

constexpr std::string_view kPartSeparator = " - ";

// The parts are views, so fileName must outlive them. There is always at least one, and the last
// one carries the extension: "2024-05-01 - GitHub Pro.pdf" ends in "GitHub Pro.pdf".
std::vector<std::string_view> nameParts(std::string_view fileName) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = fileName.find(kPartSeparator, start)) != std::string_view::npos;
         start = at + kPartSeparator.size())
        parts.push_back(fileName.substr(start, at - start));
    parts.push_back(fileName.substr(start));
    return parts;
}

// A set, so that a label repeated on several pages counts once.
std::set<std::string> labels(const support::Regex& pattern, std::string_view text) {
    std::set<std::string> found;
    for (const auto& match : pattern.findAll(text)) found.insert(match.group(0).value_or(""));
    return found;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// An invoice of GitHub, Inc. that bills the Developer Plan and no other
// plan renames "date - GitHub Pro.pdf".
std::optional<std::string> githubPlanName(const std::vector<std::string_view>& parts,
                                          const std::string& lowercasedText) {
    static const support::Regex planLabel(R"(\bgithub [a-z]+ plan\b)");
    // The size is tested first because parts[1] need not exist. The first part is not checked for
    // a date.
    if (parts.size() != 2 || support::lowercased(parts[1]) != "github pro.pdf") return std::nullopt;
    if (!contains(lowercasedText, "github, inc.")) return std::nullopt;
    // A second label such as "github team plan" makes the sets differ, and so does finding none.
    if (labels(planLabel, lowercasedText) != std::set<std::string>{"github developer plan"}) return std::nullopt;
    // These products may be named without the word "plan", which the label pattern needs.
    if (contains(lowercasedText, "github copilot") || contains(lowercasedText, "github enterprise"))
        return std::nullopt;
    return std::string(parts[0]) + " - github developer plan.pdf";
}

// A Haufe invoice that names the L plan under exactly one of the product's
// two names gives "date - Lexoffice - <that name> L.pdf".
std::optional<std::string> lexofficePlanName(std::string_view fileName, const std::vector<std::string_view>& parts,
                                             const std::string& lowercasedText) {
    static const support::Regex oldLabel(R"(\blexoffice l\b)");
    static const support::Regex newLabel(R"(\blexware office l\b)");
    static const support::Regex anyPlan(R"(\b(?:lexoffice|lexware office) [a-z]+\b)");
    if (parts.size() != 3 || support::lowercased(parts[1]) != "lexoffice") return std::nullopt;
    if (!contains(lowercasedText, "haufe")) return std::nullopt;
    const std::string last = support::lowercased(parts[2]);
    if (last != "lexware office l.pdf" && last != "lexoffice l.pdf") return std::nullopt;
    const bool namesOld = oldLabel.contains(lowercasedText);
    const bool namesNew = newLabel.contains(lowercasedText);
    // Equal means both names or neither, so the text does not decide which one to use.
    if (namesOld == namesNew) return std::nullopt;
    // Any word after the product name counts as a plan: "lexoffice l" beside "lexoffice xl" gives
    // two labels and no new name.
    if (labels(anyPlan, lowercasedText).size() != 1) return std::nullopt;
    std::string renamed = std::string(parts[0]) + " - " + std::string(parts[1]) + " - " +
                          (namesOld ? "lexoffice L.pdf" : "Lexware Office L.pdf");
    // The comparison is case-sensitive: a name that is already right gives none, while "lexoffice
    // l.pdf" is still corrected to "lexoffice L.pdf".
    if (renamed == fileName) return std::nullopt;
    return renamed;
}

}  // namespace

std::optional<std::string> NamingPolicy::productName(std::string_view fileName, std::string_view text) const {
    const auto parts = nameParts(fileName);
    const std::string lowercasedText = support::lowercased(text);
    // Without a GitHub result the Lexoffice rule still gets its turn. They cannot both apply,
    // since one needs two parts and the other three.
    if (githubRule == ProductRule::sourceLabel) {
        if (auto name = githubPlanName(parts, lowercasedText)) return name;
    }
    if (lexofficeRule == ProductRule::sourceLabel) return lexofficePlanName(fileName, parts, lowercasedText);
    return std::nullopt;
}

std::string_view rawValue(NamingPolicy::DateRule rule) { return support::rawValue(rule, kDateRuleCases); }
std::string_view rawValue(NamingPolicy::ProductRule rule) { return support::rawValue(rule, kProductRuleCases); }

std::optional<NamingPolicy::DateRule> dateRuleFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kDateRuleCases);
}
std::optional<NamingPolicy::ProductRule> productRuleFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kProductRuleCases);
}

}  // namespace document_workflow
