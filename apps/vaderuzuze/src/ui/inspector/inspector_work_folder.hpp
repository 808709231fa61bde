#pragma once
// The folder in which the document inspector has its compressed copy made:
// "vaderuzuze-" and a new upper-case UUID in the system's temporary folder.
// That folder is shared between the users of the machine and the copies
// are the user's invoices, so the folder is made by one exclusive mkdir for
// its owner alone (0700). It is left behind: a prepared copy may be saved
// again as long as the inspector lives.
#include "support/file_url.hpp"

namespace vaderuzuze::ui {

inline constexpr const char* kInspectorWorkFolderPrefix = "vaderuzuze-";

// Creates a new work folder (no intermediate folders) and returns it as a
// directory URL; throws the platform's write error.
support::FileURL createInspectorWorkFolder();

}  // namespace vaderuzuze::ui
