#pragma once
// The syncs behind the layer's durable writes, as errno results for the
// callers that report them in their own error form.
#include <string>

namespace support::detail {

// The folder a path names its entry in: "/a/b" -> "/a", "b" -> ".".
std::string parentFolder(const std::string& path);

// errno after a failed call; EIO where it says nothing, so that a failure
// is never taken for a success.
int lastError();

// 0, or the errno of opening the folder or of its sync (syncReliedOn).
int syncFolder(const std::string& path);

}  // namespace support::detail
