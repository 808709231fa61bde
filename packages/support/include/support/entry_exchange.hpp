#pragma once
// Two entries trading places in one step, as an update installs a release.
#include <string>

namespace support {

// renameat2(RENAME_EXCHANGE), each name relative to a folder descriptor. 0
// or the errno: EINVAL, ENOSYS or EOPNOTSUPP where the file system cannot
// exchange.
int exchangeEntries(int firstFolder, const std::string& first, int secondFolder, const std::string& second);

}  // namespace support
