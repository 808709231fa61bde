#pragma once
// The raw texts of the naming rules, shared by the text conversions and the
// coded form.
#include "document_workflow/naming_policy.hpp"
#include "support/json.hpp"

namespace document_workflow {

using DateRuleCase = support::EnumCase<NamingPolicy::DateRule>;
inline constexpr DateRuleCase kDateRuleCases[] = {
    {NamingPolicy::DateRule::review, "review"},
    {NamingPolicy::DateRule::invoiceDate, "invoiceDate"},
    {NamingPolicy::DateRule::keepFilename, "keepFilename"},
};

using ProductRuleCase = support::EnumCase<NamingPolicy::ProductRule>;
inline constexpr ProductRuleCase kProductRuleCases[] = {
    {NamingPolicy::ProductRule::keepFilename, "keepFilename"},
    {NamingPolicy::ProductRule::sourceLabel, "sourceLabel"},
};

}  // namespace document_workflow
