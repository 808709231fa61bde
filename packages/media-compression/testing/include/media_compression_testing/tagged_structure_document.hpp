#pragma once
// A tagged document of one page whose structure tree root holds `count`
// paragraphs, each with its marked content on the page, all listed again
// under key 0 of the parent tree. Its structure text takes 6 × count + 6
// nodes of the semantic inventory: the edge of a budget is exact.
#include <string>

namespace media_compression::testing {

std::string taggedDocumentWithParagraphs(int count);

}  // namespace media_compression::testing
