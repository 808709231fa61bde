#pragma once
// Which inbox item automatic filing may take: one that arrived while the
// inbox was watched, is ready, and whose proposal comes from a profile the
// user allowed to file automatically from the item's own inbox folder.
// Pure over what it is handed.
#include <set>
#include <string>
#include <vector>

#include "document_library/filing_profile.hpp"
#include "document_library/library_item.hpp"
#include "document_library/library_root.hpp"

namespace vaderuzuze {

// The attempt key: the item's upper-case id immediately followed by its
// stamp, so that a new version of the file is a new attempt.
std::string automaticFilingKey(const document_library::LibraryItem& item);

bool isEligibleForAutomaticFiling(const document_library::LibraryItem& item, const std::set<std::string>& attempted,
                                  const std::vector<document_library::LibraryRoot>& roots,
                                  const std::vector<document_library::FilingProfile>& profiles);

}  // namespace vaderuzuze
