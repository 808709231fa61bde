/*
 * Writes a naming policy as a JSON object of three raw texts and reads it back, using the same
 * case tables in both directions.
 */
#include "document_workflow/naming_policy_coding.hpp"

#include "naming_rule_tables.hpp"

namespace document_workflow {

support::Json encodeNamingPolicy(const NamingPolicy& policy) {
    support::Json object = support::Json::object();
    object["dateRule"] = rawValue(policy.dateRule);
    object["githubRule"] = rawValue(policy.githubRule);
    object["lexofficeRule"] = rawValue(policy.lexofficeRule);
    return object;
}

NamingPolicy decodeNamingPolicy(const support::Json& object) {
    support::requireObject(object, "NamingPolicy");
    // Values are assigned by position; the two product rules share a type, so swapping them would
    // still compile.
    return {support::requireEnum(object, "dateRule", kDateRuleCases),
            support::requireEnum(object, "githubRule", kProductRuleCases),
            support::requireEnum(object, "lexofficeRule", kProductRuleCases)};
}

}  // namespace document_workflow
