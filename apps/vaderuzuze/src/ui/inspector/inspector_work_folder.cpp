/*
 * Creates and clears away work folders under one shared prefix, so that the clean-up looks for the
 * names that creation gives out.
 */
#include "ui/inspector/inspector_work_folder.hpp"

namespace vaderuzuze::ui {

std::shared_ptr<support::LockedTemporaryFolder> createInspectorWorkFolder() {
    auto folder = std::make_shared<support::LockedTemporaryFolder>(kInspectorWorkFolderPrefix);
    folder->create();
    return folder;
}

int removeInspectorLeftovers() noexcept { return support::removeLeftoverTemporaryFolders(kInspectorWorkFolderPrefix); }

}  // namespace vaderuzuze::ui
