#pragma once
// Where archive folders are searched for when an item has no destination.
#include <vector>

#include "support/file_url.hpp"

namespace vaderuzuze {

struct ArchiveDestinationDiscovery {
    ArchiveDestinationDiscovery() = delete;

    // The home folder's "Documents", "My Drive/Documents" and
    // "Google Drive/Documents", standardized, without duplicates, sorted by
    // path; whether they exist is not checked.
    static std::vector<support::FileURL> defaultDocumentRoots(const support::FileURL& home);
};

}  // namespace vaderuzuze
