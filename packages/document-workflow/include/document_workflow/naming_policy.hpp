#pragma once
// A folder's rules for documents whose existing dated file name disagrees
// with the PDF: which invoice date wins, and whether two subscription
// products take their exact label from the PDF text.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace document_workflow {

struct NamingPolicy {
    enum class DateRule {
        review,        // leave the name to the user; say which date the PDF names
        invoiceDate,   // the PDF's invoice date replaces the name's date
        keepFilename,  // the name's date stays; the PDF's date is mentioned
    };
    enum class ProductRule {
        keepFilename,  // the product part of the name is left alone
        sourceLabel,   // taken from the PDF where its evidence is unambiguous
    };

    // Every case, in their declared order.
    static constexpr std::array<DateRule, 3> allDateRules = {DateRule::review, DateRule::invoiceDate,
                                                             DateRule::keepFilename};
    static constexpr std::array<ProductRule, 2> allProductRules = {ProductRule::keepFilename,
                                                                   ProductRule::sourceLabel};

    DateRule dateRule;
    ProductRule githubRule;
    ProductRule lexofficeRule;

    // All three rules are always stated: a policy has no partial form.
    NamingPolicy(DateRule dateRule, ProductRule githubRule, ProductRule lexofficeRule)
        : dateRule(dateRule), githubRule(githubRule), lexofficeRule(lexofficeRule) {}

    // What a folder without a stored policy follows: review, keep, keep.
    static NamingPolicy defaultPolicy() {
        return {DateRule::review, ProductRule::keepFilename, ProductRule::keepFilename};
    }

    // The file name with its product part corrected from the PDF text by
    // the GitHub or the Lexware Office plan rule, where that rule is on;
    // none when no rule applies or the name already is right. Never fails.
    std::optional<std::string> productName(std::string_view fileName, std::string_view text) const;

    friend bool operator==(const NamingPolicy&, const NamingPolicy&) = default;
};

std::string_view rawValue(NamingPolicy::DateRule rule);
std::string_view rawValue(NamingPolicy::ProductRule rule);
std::optional<NamingPolicy::DateRule> dateRuleFromRawValue(std::string_view raw);
std::optional<NamingPolicy::ProductRule> productRuleFromRawValue(std::string_view raw);

}  // namespace document_workflow
