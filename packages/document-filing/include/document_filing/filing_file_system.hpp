#pragma once
// The small file-system operations every filing step rests on. They keep no
// state; only renameExclusive and unlinkVerifiedRegularFile change anything,
// and both make their change durable before they return. A failing call of
// either leaves the entries as they were, except when only the folder's
// sync failed. Failures are FilingError cases, POSIX errors (EIO where errno
// names no known error) or Cocoa 262 for an entry that is not a regular
// file.
#include <array>
#include <string>
#include <string_view>

#include "document_filing/filing_records.hpp"
#include "support/file_url.hpp"

namespace document_filing {

// Hidden siblings a step leaves beside its destination:
// "." + destination name + "." + step id (upper case) + suffix, with the
// destination name shortened (never inside a UTF-8 sequence) where the
// whole would exceed 255 bytes.
support::FileURL stagedCopyURL(const FilingStep& step);        // ".filing-staged"
support::FileURL undoQuarantineURL(const FilingStep& step);    // ".filing-undo"
support::FileURL cleanupQuarantineURL(const FilingStep& step); // ".filing-cleanup"
// The hidden sibling of the document, named by the operation's id, in
// which undo writes the document back from a filed copy before it takes
// the document's name.
support::FileURL documentRestoreURL(const FilingOperation& operation);  // ".filing-restore"

// "device:inode" from lstat of a regular file.
std::string fileIdentity(const support::FileURL& url);

// Prefixes that may be symbolic links: on the platform the engine was first
// written for, both are links to private folders; here they are folders.
inline constexpr std::array<std::string_view, 2> kPermittedSymlinkPrefixes = {"/var", "/tmp"};

// Every prefix of the standardized path, the full path included, must not
// be a symbolic link; the check stops at the first prefix that does not
// exist. A prefix through a regular file fails with ENOTDIR.
void validateNoSymlinkAncestors(const support::FileURL& url);

// The folder is free of links and is a folder, and nothing (not even a
// dangling link) exists at the destination.
void validateDestinationAvailable(const support::FileURL& destination);
void validatePathAbsent(const support::FileURL& url);

// One rename that never replaces an entry: EEXIST when the target exists,
// EXDEV across volumes, ENOTSUP where the file system cannot do it. No
// fallback and no retry. Then the target's folder is synced, so that a
// step recorded after it names an entry that survives a crash; a folder
// that cannot be opened or synced fails the call with the entry renamed.
void renameExclusive(const support::FileURL& from, const support::FileURL& to);

// The same for a move: a rename the system refuses across mounts (EXDEV,
// also between two mounts of one file system) fails as
// FilingError::crossVolumeMove.
void renameMovedDocument(const support::FileURL& from, const support::FileURL& to);

// Removes a regular file only after proving its digest and identity, and
// re-checks the entry relative to the opened folder right before unlinking.
// The folder is synced after the unlink; when that fails, the call fails
// with the file gone.
void unlinkVerifiedRegularFile(const support::FileURL& url, const std::string& expectedIdentity,
                               const std::string& expectedFingerprint);

// The source's own device against the device of the destination's folder
// (following links there).
void validateSameVolume(const support::FileURL& source, const support::FileURL& destination);

void validateRegularFile(const support::FileURL& url);

// Whether lstat succeeds: a dangling link exists.
bool pathExists(const support::FileURL& url);

}  // namespace document_filing
