// The product rules of a folder's naming policy and the policy's strict
// coded form.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "document_workflow/naming_policy.hpp"
#include "document_workflow/naming_policy_coding.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace document_workflow {
namespace {

using DateRule = NamingPolicy::DateRule;
using ProductRule = NamingPolicy::ProductRule;

// The constructor takes the date rule, the GitHub rule and the Lexware Office rule, in that order.
// The last two share one type, so swapping them still compiles, and only the expected results
// below would show it.
const NamingPolicy githubOn{DateRule::review, ProductRule::sourceLabel, ProductRule::keepFilename};
const NamingPolicy lexofficeOn{DateRule::review, ProductRule::keepFilename, ProductRule::sourceLabel};
const NamingPolicy bothOn{DateRule::review, ProductRule::sourceLabel, ProductRule::sourceLabel};
// Relies on the default keeping the filename under both product rules, which the coding test below
// pins through the JSON form.
const NamingPolicy bothOff = NamingPolicy::defaultPolicy();

// Holds both things the GitHub rule asks for: the biller "GitHub, Inc." and exactly one plan
// label. It ends with a line break so that text appended by a case starts on a line of its own.
const std::string githubInvoice = "GitHub, Inc.\n88 Colin P Kelly Jr Street\nSan Francisco\nGitHub Developer Plan\n$4.00\n";
// "Haufe" together with a single label for plan L satisfies the Lexware Office rule; cases append
// a further label to make the text ambiguous.
const std::string haufeInvoice = "Haufe-Lexware GmbH & Co. KG\nMunzinger Str. 9\nLexware Office L\n19,90 EUR\n";

struct ProductCase {
    const char* label;
    NamingPolicy policy;
    std::string name;
    std::string text;
    // nullopt means that no new name is proposed. That is also the answer when the name already
    // carries the right label; the unchanged name is not returned.
    std::optional<std::string> expected;
};

// Names are split at " - ". The GitHub rule needs two parts: "2024-05-01 - GitHub Pro.pdf" keeps
// its date, and the second part becomes "github developer plan". Matching ignores case while the
// result has a fixed spelling, so "GITHUB PRO.PDF" also ends in "github developer plan.pdf". One
// mention of Copilot or Enterprise, or a second plan label, is enough to withhold the proposal.
TEST(NamingPolicyTest, ProductNameFollowsTheGitHubAndLexwareOfficePlanRules) {
    // The Lexware Office rule needs three parts and replaces only the last, in either direction,
    // with the label the text gives: "LEXOFFICE - lexware office l" keeps its second part and ends
    // in "Lexware Office L". A label must match as whole words, so "Lexware Office Lite" does not
    // name plan L. The names with four parts run with both rules on to show that neither rule
    // takes them.
    const std::vector<ProductCase> cases = {
        // GitHub plan rule.
        {"Developer Plan billed by GitHub, Inc.", githubOn, "2024-05-01 - GitHub Pro.pdf", githubInvoice,
         "2024-05-01 - github developer plan.pdf"},
        {"name and text in other cases", githubOn, "2024-05-01 - GITHUB PRO.PDF",
         "GITHUB, INC.\nGITHUB DEVELOPER PLAN\n", "2024-05-01 - github developer plan.pdf"},
        {"Copilot anywhere in the text", githubOn, "2024-05-01 - GitHub Pro.pdf",
         githubInvoice + "Also included: GitHub Copilot\n", std::nullopt},
        {"Enterprise anywhere in the text", githubOn, "2024-05-01 - GitHub Pro.pdf",
         githubInvoice + "GitHub Enterprise Cloud\n", std::nullopt},
        {"a second plan label", githubOn, "2024-05-01 - GitHub Pro.pdf", githubInvoice + "GitHub Team Plan\n",
         std::nullopt},
        {"no plan label", githubOn, "2024-05-01 - GitHub Pro.pdf", "GitHub, Inc.\nGitHub Pro\n", std::nullopt},
        {"not billed by GitHub, Inc.", githubOn, "2024-05-01 - GitHub Pro.pdf", "GitHub Developer Plan\n",
         std::nullopt},
        {"rule switched off", bothOff, "2024-05-01 - GitHub Pro.pdf", githubInvoice, std::nullopt},
        {"only the Lexware Office rule on", lexofficeOn, "2024-05-01 - GitHub Pro.pdf", githubInvoice,
         std::nullopt},
        {"second part is not GitHub Pro", githubOn, "2024-05-01 - GitHub.pdf", githubInvoice, std::nullopt},
        {"three parts", githubOn, "2024-05-01 - GitHub - GitHub Pro.pdf", githubInvoice, std::nullopt},
        {"four parts", bothOn, "2024-05-01 - GitHub Pro - Rechnung - Mai.pdf", githubInvoice, std::nullopt},
        {"hyphen without blanks is no separator", githubOn, "2024-05-01-GitHub Pro.pdf", githubInvoice,
         std::nullopt},

        // Lexware Office plan rule.
        {"old name to the label the text gives", lexofficeOn, "2024-02-01 - Lexoffice - lexoffice L.pdf",
         haufeInvoice, "2024-02-01 - Lexoffice - Lexware Office L.pdf"},
        {"new name back to the old label", lexofficeOn, "2024-02-01 - Lexoffice - Lexware Office L.pdf",
         "Haufe Service Center GmbH\nlexoffice L\n", "2024-02-01 - Lexoffice - lexoffice L.pdf"},
        {"second part kept as written", lexofficeOn, "2024-02-01 - LEXOFFICE - lexware office l.pdf",
         haufeInvoice, "2024-02-01 - LEXOFFICE - Lexware Office L.pdf"},
        {"already the label the text gives", lexofficeOn, "2024-02-01 - Lexoffice - Lexware Office L.pdf",
         haufeInvoice, std::nullopt},
        {"text names both labels", lexofficeOn, "2024-02-01 - Lexoffice - lexoffice L.pdf",
         haufeInvoice + "vormals lexoffice L\n", std::nullopt},
        {"text names two plans", lexofficeOn, "2024-02-01 - Lexoffice - lexoffice L.pdf",
         haufeInvoice + "Lexware Office XL\n", std::nullopt},
        {"text names neither L label", lexofficeOn, "2024-02-01 - Lexoffice - lexoffice L.pdf",
         "Haufe-Lexware\nLexware Office Lite\n", std::nullopt},
        {"no Haufe in the text", lexofficeOn, "2024-02-01 - Lexoffice - lexoffice L.pdf",
         "Lexware Office L\n", std::nullopt},
        {"last part is another plan", lexofficeOn, "2024-02-01 - Lexoffice - lexoffice XL.pdf", haufeInvoice,
         std::nullopt},
        {"second part is not Lexoffice", lexofficeOn, "2024-02-01 - Lexware - lexoffice L.pdf", haufeInvoice,
         std::nullopt},
        {"two parts", lexofficeOn, "2024-02-01 - lexoffice L.pdf", haufeInvoice, std::nullopt},
        {"four parts", bothOn, "2024-02-01 - Lexoffice - lexoffice L - Kopie.pdf", haufeInvoice, std::nullopt},
        {"rule switched off", githubOn, "2024-02-01 - Lexoffice - lexoffice L.pdf", haufeInvoice,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both sides are optional names, so a proposal where none is expected fails just as a
        // wrong name does.
        EXPECT_EQ(c.policy.productName(c.name, c.text), c.expected);
    }
}

// These strings are what the coded policy stores, so changing one would make policies already
// written with it undecodable.
TEST(NamingPolicyTest, RawValuesMapBothWaysAndListEveryCaseInOrder) {
    const std::vector<std::pair<DateRule, std::string>> dateRules = {
        {DateRule::review, "review"}, {DateRule::invoiceDate, "invoiceDate"}, {DateRule::keepFilename, "keepFilename"}};
    // Has to be an ASSERT: the loop indexes both lists by the same number and would run past the
    // end of a shorter one. A longer list, from an added rule, stops here too until the table
    // names it.
    ASSERT_EQ(NamingPolicy::allDateRules.size(), dateRules.size());
    for (std::size_t i = 0; i < dateRules.size(); ++i) {
        EXPECT_EQ(NamingPolicy::allDateRules[i], dateRules[i].first);
        EXPECT_EQ(rawValue(dateRules[i].first), dateRules[i].second);
        // The lookup returns an optional, so this holds only if the string was recognised and gave
        // the same rule.
        EXPECT_EQ(dateRuleFromRawValue(dateRules[i].second), dateRules[i].first);
    }
    // "keepFilename" is a raw value of both enumerations, which is why each has its own lookup
    // function.
    const std::vector<std::pair<ProductRule, std::string>> productRules = {{ProductRule::keepFilename, "keepFilename"},
                                                                           {ProductRule::sourceLabel, "sourceLabel"}};
    ASSERT_EQ(NamingPolicy::allProductRules.size(), productRules.size());
    for (std::size_t i = 0; i < productRules.size(); ++i) {
        EXPECT_EQ(NamingPolicy::allProductRules[i], productRules[i].first);
        EXPECT_EQ(rawValue(productRules[i].first), productRules[i].second);
        EXPECT_EQ(productRuleFromRawValue(productRules[i].second), productRules[i].first);
    }
    // Lookup is exact: other capitals, a shortened value or an empty string give nullopt instead
    // of the nearest rule.
    for (const char* unknown : {"", "Review", "invoicedate", "sourceLabel ", "keep"})
        EXPECT_EQ(dateRuleFromRawValue(unknown), std::nullopt) << unknown;
    // "review" is valid for a date rule only and must not pass as a product rule.
    for (const char* unknown : {"", "SourceLabel", "review", "label"})
        EXPECT_EQ(productRuleFromRawValue(unknown), std::nullopt) << unknown;
}

TEST(NamingPolicyCodingTest, EncodesTheThreeRawValuesAndDecodesEveryPolicyBack) {
    // Compares the encoded text itself, so key names, key order and the absence of blanks are all
    // fixed here.
    EXPECT_EQ(support::encodeJson(encodeNamingPolicy(NamingPolicy::defaultPolicy())),
              R"({"dateRule":"review","githubRule":"keepFilename","lexofficeRule":"keepFilename"})");
    // Three date rules times two settings for each product rule make 12 policies. The loops use
    // the lists checked above, so a new rule is covered once it is listed.
    for (auto date : NamingPolicy::allDateRules)
        for (auto github : NamingPolicy::allProductRules)
            for (auto lexoffice : NamingPolicy::allProductRules) {
                const NamingPolicy policy(date, github, lexoffice);
                // Goes through the JSON text and back, so the policy has to survive as written
                // characters and not just as a value in memory.
                EXPECT_EQ(decodeNamingPolicy(support::decodeJson(support::encodeJson(encodeNamingPolicy(policy)))),
                          policy);
            }
    // Keys of later versions are no reason to refuse a policy.
    EXPECT_EQ(decodeNamingPolicy(support::decodeJson(
                  R"({"lexofficeRule":"sourceLabel","dateRule":"invoiceDate","githubRule":"keepFilename","x":1})")),
              NamingPolicy(DateRule::invoiceDate, ProductRule::keepFilename, ProductRule::sourceLabel));
}

// No default fills a gap: one bad or absent rule rejects the policy even when the other two are
// valid.
TEST(NamingPolicyCodingTest, MissingKeysAndUnknownRawValuesFailTheWholePolicy) {
    // Each text is well-formed JSON, so it is the content that must be refused: a missing key, an
    // unknown value, a wrong type or an array in place of the object.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no lexofficeRule", R"({"dateRule":"review","githubRule":"keepFilename"})"},
        {"no dateRule", R"({"githubRule":"keepFilename","lexofficeRule":"keepFilename"})"},
        {"no githubRule", R"({"dateRule":"review","lexofficeRule":"keepFilename"})"},
        {"empty object", R"({})"},
        {"unknown date rule", R"({"dateRule":"sometimes","githubRule":"keepFilename","lexofficeRule":"keepFilename"})"},
        {"date rule in other case", R"({"dateRule":"Review","githubRule":"keepFilename","lexofficeRule":"keepFilename"})"},
        {"product raw value as date rule", R"({"dateRule":"sourceLabel","githubRule":"keepFilename","lexofficeRule":"keepFilename"})"},
        {"date raw value as product rule", R"({"dateRule":"review","githubRule":"invoiceDate","lexofficeRule":"keepFilename"})"},
        {"null rule", R"({"dateRule":"review","githubRule":null,"lexofficeRule":"keepFilename"})"},
        {"number for a rule", R"({"dateRule":0,"githubRule":"keepFilename","lexofficeRule":"keepFilename"})"},
        {"not an object", R"(["review","keepFilename","keepFilename"])"},
    };
    for (const auto& [label, json] : cases) {
        SCOPED_TRACE(label);
        EXPECT_THROW(decodeNamingPolicy(support::decodeJson(json)), support::DecodingError);
    }
}

}  // namespace
}  // namespace document_workflow
