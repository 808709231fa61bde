#include "ui/profiles/exact_copy_groups.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "support/unicode.hpp"

namespace vaderuzuze::ui {
namespace {

// UTF-8's byte order is the order of its code points.
std::string sortKey(std::string_view text) {
    if (!support::isValidUTF8(text)) return std::string(text);
    return support::nfc(text);
}

}  // namespace

bool textOrderLess(std::string_view a, std::string_view b) { return sortKey(a) < sortKey(b); }

std::vector<ExactCopyGroup> exactCopyGroups(std::vector<ExactCopyCandidate> candidates) {
    std::map<std::string, std::vector<ExactCopyCandidate>> byRevision;
    for (ExactCopyCandidate& candidate : candidates) {
        std::string revision = contentRevisionText(candidate.fingerprint);
        byRevision[std::move(revision)].push_back(std::move(candidate));
    }
    // A revision text is ASCII, for which byte order is text order: the map
    // already holds the groups in the order the screen shows them.
    std::vector<ExactCopyGroup> groups;
    for (auto& [revision, members] : byRevision) {
        if (members.size() < 2) continue;
        std::vector<std::pair<std::string, ExactCopyCandidate>> keyed;
        keyed.reserve(members.size());
        for (ExactCopyCandidate& member : members) {
            std::string key = sortKey(member.url.path());
            keyed.emplace_back(std::move(key), std::move(member));
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        ExactCopyGroup group{revision, {}};
        for (auto& entry : keyed) group.candidates.push_back(std::move(entry.second));
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace vaderuzuze::ui
