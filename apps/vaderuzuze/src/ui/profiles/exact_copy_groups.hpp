#pragma once
// The groups of the exact-copies screen: inbox files with equal content, by
// their content revision text, and the one text order the screen sorts by.
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/copies/exact_copy_candidate.hpp"

namespace vaderuzuze::ui {

struct ExactCopyGroup {
    // "sha256:" + digest + ":" + byte count; the group's identity.
    std::string revision;
    // At least two, in text order of their paths.
    std::vector<ExactCopyCandidate> candidates;
};

// Texts compared after canonical composition by their code points, case
// and locale playing no part; a text that is not UTF-8 (a file name can be
// any bytes) by its raw bytes. A strict weak order.
bool textOrderLess(std::string_view a, std::string_view b);

// Candidates with the same revision text form a group; a file without a
// copy forms none. Groups in text order of their revision.
std::vector<ExactCopyGroup> exactCopyGroups(std::vector<ExactCopyCandidate> candidates);

}  // namespace vaderuzuze::ui
