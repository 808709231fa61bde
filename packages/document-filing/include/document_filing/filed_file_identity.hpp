#pragma once
// The one rule by which a file found now is the file a filing step
// recorded: a stick in another port or an image on another loop device
// gets a new device number, but keeps its file system and its inode
// numbers. The engine proves every file of a step's by it, and so does
// whoever recognises a filed file from the records.
#include <optional>
#include <string>

#include "support/file_url.hpp"

namespace document_filing {

// Whether `current` ("device:inode" of a file found in `folder`) is the
// file recorded as `recorded`: the same text, or, where the step kept the
// identity of the folder it filed into (`folderFiledInto`), the same inode
// on that same file system under another device number. Records without
// that identity compare the text alone.
bool isFiledFile(const std::optional<std::string>& folderFiledInto, const std::string& recorded,
                 const std::string& current, const support::FileURL& folder);

}  // namespace document_filing
