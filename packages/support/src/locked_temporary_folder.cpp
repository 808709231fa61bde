#include "support/locked_temporary_folder.hpp"

#include <cstdlib>

#include "support/error.hpp"
#include "support/held_folder.hpp"
#include "support/paths.hpp"
#include "support/uuid.hpp"

namespace support {

std::string LockedTemporaryFolder::temporaryFolder() {
    if (const char* folder = std::getenv("TMPDIR"); folder != nullptr && folder[0] == '/') return folder;
    return "/tmp";
}

LockedTemporaryFolder::LockedTemporaryFolder(std::string_view prefix)
    : url_(FileURL::fromPath(appendingPathComponent(temporaryFolder(), std::string(prefix) + UUID::random().text()),
                             true)) {}

LockedTemporaryFolder::~LockedTemporaryFolder() {
    // Removed while still locked: a sweep never sees it half removed.
    if (lock_) removeHeldFolder(url_.path(), lock_.get());
}

void LockedTemporaryFolder::create() {
    const std::string path = url_.path();
    if (const int error = createHeldFolder(deletingLastPathComponent(path), lastPathComponent(path), lock_))
        throw cocoaWriteError(error);
}

int removeLeftoverTemporaryFolders(std::string_view prefix) noexcept {
    try {
        return removeUnheldFolders(LockedTemporaryFolder::temporaryFolder(), prefix);
    } catch (...) {
        return 0;
    }
}

}  // namespace support
