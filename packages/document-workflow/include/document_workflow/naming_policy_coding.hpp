#pragma once
// The coded (JSON) form of a naming policy: an object with exactly the keys
// "dateRule", "githubRule" and "lexofficeRule", each holding its rule's raw
// text. Decoding is strict: a missing key or an unknown raw text fails the
// whole policy with a DecodingError; a stored policy is never completed with
// defaults.
#include "document_workflow/naming_policy.hpp"
#include "support/json.hpp"

namespace document_workflow {

support::Json encodeNamingPolicy(const NamingPolicy& policy);
NamingPolicy decodeNamingPolicy(const support::Json& object);

}  // namespace document_workflow
