#pragma once
// A filing proposal's coded form appended to a text, byte for byte what
// support::encodeJson(proposal.toJson()) gives, without building the Json
// value: for writers that list thousands of items.
#include <string>

#include "document_library/library_item.hpp"

namespace document_library {

void appendFilingProposalJson(std::string& out, const LibraryFilingProposal& proposal);

}  // namespace document_library
