#pragma once
// Whether the stored Gmail folder may receive attachments: an existing
// directory, reached without a symbolic link, whose deepest watched folder
// is an enabled inbox folder that lets its documents be read there.
#include <string>

namespace vaderuzuze {

class InboxCoordinator;

// Compares by path components, never by text prefix. Asks the file system
// for the links and the directory.
bool isUsableGmailFolder(const InboxCoordinator& coordinator, const std::string& storedPath);

}  // namespace vaderuzuze
