#include "coordinator/mail/gmail_folder_check.hpp"

#include <filesystem>
#include <system_error>

#include "coordinator/inbox_coordinator.hpp"
#include "support/file_url.hpp"
#include "support/paths.hpp"

namespace vaderuzuze {

bool isUsableGmailFolder(const InboxCoordinator& coordinator, const std::string& storedPath) {
    if (storedPath.empty()) return false;
    const std::string path = support::standardizedPath(storedPath);
    const auto folder = support::FileURL::fromPath(path, true);
    // The deepest watched folder decides, whatever the folders around it say.
    const auto root = InboxCoordinator::deepestContainingRoot(coordinator.roots(), folder);
    if (!root || !root->enabled || root->role != document_library::LibraryRootRole::inbox) return false;
    // Catches a folder below an excluded path.
    if (!coordinator.canReadContent(folder, root->id)) return false;
    // A link anywhere on the way could lead the files out of the watched
    // folder later on.
    if (support::resolvingSymlinks(path) != path) return false;
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace vaderuzuze
