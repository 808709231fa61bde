#pragma once
// File operations that write or remove documents. None of them replaces an
// existing entry or removes more than the one entry it names; failures are
// the platform's file errors (Cocoa codes) with the errno underneath.
#include <string>
#include <string_view>

namespace support {

bool entryExists(const std::string& path);          // lstat: a dangling link exists
bool existsFollowingLinks(const std::string& path);  // stat

struct CopyOptions {
    bool preserveModificationTime = false;
    bool syncFile = false;  // fsync the new file before returning
};

// Copies a regular file to a new entry created exclusively. On failure only
// a file this call created is unlinked.
void copyItemExclusive(const std::string& from, const std::string& to, CopyOptions options = {});

// unlink(2) of one non-directory entry; never recursive.
void removeItem(const std::string& path);

// mkdir -p with mode 0777 & ~umask.
void createDirectories(const std::string& path);

// The whole file; read errors are the platform's read errors.
std::string readWholeFile(const std::string& path);

// For the program's own small files (journals, settings): a temporary file
// in the same folder, fsync, rename over the old one, fsync of the folder.
// Never used for documents.
void writeFileAtomically(const std::string& path, std::string_view contents);

// fsync of a file or folder by path. The folder variant ignores failures:
// not every file system can sync a directory.
void fsyncFile(const std::string& path);
void fsyncDirectory(const std::string& path);

}  // namespace support
