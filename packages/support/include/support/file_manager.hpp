#pragma once
// File operations that write or remove documents. None of them replaces an
// existing entry or removes more than the one entry it names; failures are
// the platform's file errors (Cocoa codes) with the errno underneath.
//
// A write that is to survive a crash is synced, and so is the folder that
// holds its new name. A folder that cannot be opened for that, or a sync
// that fails (syncReliedOn), fails the write: its result is not known to be
// on disk.
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace support {

bool entryExists(const std::string& path);          // lstat: a dangling link exists
bool existsFollowingLinks(const std::string& path);  // stat

struct CopyOptions {
    bool preserveModificationTime = false;
    bool syncFile = false;    // fsync the new file before returning
    bool syncFolder = false;  // and its folder too, so that the new name lasts
};

// Copies a regular file to a new entry created exclusively. On failure only
// a file this call created is unlinked.
void copyItemExclusive(const std::string& from, const std::string& to, CopyOptions options = {});

// Copies the bytes of an open regular file, from its start, to a new entry
// `name` of an open folder, created exclusively, and syncs the new file;
// nothing goes through a path, so a folder unmounted or replaced meanwhile
// never receives it. Answers the new file's status. On failure only the
// entry this call created is unlinked; failures are the platform's write
// errors.
struct stat copyDescriptorIntoFolder(int from, int folder, const std::string& name);

// unlink(2) of one non-directory entry; never recursive.
void removeItem(const std::string& path);

// unlinkat(2) of one non-directory entry of an open folder, then the sync of
// that folder. 0, or the errno of the call that failed; when the sync
// failed, the entry is gone already.
int removeEntryDurably(int folder, const char* name);

// fsync(2) of an open file or folder whose bytes or names something else
// relies on being on disk; every durable write of this layer syncs through
// it. 0 where the sync succeeded, or where the file system offers none for
// that file or folder (EINVAL, as squashfs and optical discs answer, or
// ENOTSUP): nothing there can still be written. Otherwise the errno of the
// sync (EIO, ENOSPC, EDQUOT, EROFS...): a failure, whatever the mount flags
// say.
int syncReliedOn(int fd);

// mkdir -p with mode 0777 & ~umask.
void createDirectories(const std::string& path);

// The whole file; read errors are the platform's read errors.
std::string readWholeFile(const std::string& path);

// For the program's own small files (journals, settings): a temporary file
// in the same folder, fsync, rename over the old one, fsync of the folder.
// Never used for documents. When only the folder's sync fails, the new
// contents stand under the name but the call still fails.
void writeFileAtomically(const std::string& path, std::string_view contents);

// fsync of a file (never through a link) or a folder by path. Throws the
// POSIX error of the open or of the sync.
void fsyncFile(const std::string& path);
void fsyncDirectory(const std::string& path);

// Syncs the folder that holds the entry at `path`, so that the entry's
// name, found where an earlier rename put it, survives a crash before
// anything records the rename as done. Throws as fsyncDirectory.
void makeEntryDurable(const std::string& path);

}  // namespace support
