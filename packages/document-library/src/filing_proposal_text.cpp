/*
 * Appends a filing proposal to a string as JSON text directly, without first building a
 * support::Json tree. The output goes after whatever the string already holds. Its members must be
 * kept in step with LibraryFilingProposal::toJson by hand.
 */
#include "document_library/filing_proposal_text.hpp"

#include <string_view>

#include "support/json.hpp"

namespace document_library {

// The members in toJson's order; an absent optional member is left out.
void appendFilingProposalJson(std::string& out, const LibraryFilingProposal& proposal) {
    // Names go in unescaped, so pass only literals without quotes or backslashes; values go
    // through appendJsonString.
    const auto key = [&out](std::string_view name) {
        out += '"';
        out += name;
        out += "\":";
    };
    const auto boolean = [&out](bool value) { out += value ? "true" : "false"; };
    out += '{';
    key("destinations");
    out += '[';
    for (std::size_t index = 0; index < proposal.destinations.size(); ++index) {
        if (index > 0) out += ',';
        support::appendJsonString(out, proposal.destinations[index].absoluteString());
    }
    out += "],";
    key("retainSource");
    boolean(proposal.retainSource);
    out += ',';
    key("compressionOptIn");
    boolean(proposal.compressionOptIn);
    out += ',';
    // Each optional member brings its own trailing comma. That works because automationEligible
    // always follows, so no comma ends up before the closing brace.
    if (proposal.profileID) {
        key("profileID");
        support::appendJsonString(out, proposal.profileID->text());
        out += ',';
    }
    if (proposal.providerLabel) {
        key("providerLabel");
        support::appendJsonString(out, *proposal.providerLabel);
        out += ',';
    }
    if (proposal.contextLabel) {
        key("contextLabel");
        support::appendJsonString(out, *proposal.contextLabel);
        out += ',';
    }
    key("automationEligible");
    boolean(proposal.automationEligible);
    out += '}';
}

}  // namespace document_library
