#include "coordinator/archive/archive_destination_discovery.hpp"

#include <algorithm>

namespace vaderuzuze {

std::vector<support::FileURL> ArchiveDestinationDiscovery::defaultDocumentRoots(
    const support::FileURL& home) {
    std::vector<support::FileURL> roots;
    for (const char* relative : {"Documents", "My Drive/Documents", "Google Drive/Documents"}) {
        auto root = home.appendingPathComponent(relative, true).standardized();
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
    std::stable_sort(roots.begin(), roots.end(),
                     [](const support::FileURL& a, const support::FileURL& b) { return a.path() < b.path(); });
    return roots;
}

}  // namespace vaderuzuze
