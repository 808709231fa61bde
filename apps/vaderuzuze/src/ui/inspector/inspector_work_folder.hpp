#pragma once
// The folder in which the document inspector has its compressed copy made:
// "vaderuzuze-" and a new upper-case UUID in the system's temporary folder.
// That folder is shared between the users of the machine and the copies
// are the user's invoices, so the folder is made by one exclusive mkdir for
// its owner alone (0700). It lives, locked, as long as the prepared copy in
// it may still be saved, and is removed when the last holder lets it go;
// the next start removes what an inspector that died left behind.
#include <memory>

#include "support/locked_temporary_folder.hpp"

namespace vaderuzuze::ui {

inline constexpr const char* kInspectorWorkFolderPrefix = "vaderuzuze-";

// Creates a new work folder (no intermediate folders); throws the
// platform's write error.
std::shared_ptr<support::LockedTemporaryFolder> createInspectorWorkFolder();

// Removes the inspector's work folders that no live inspector holds;
// returns how many.
int removeInspectorLeftovers() noexcept;

}  // namespace vaderuzuze::ui
