/*
 * Builds the error thrown when a rename is refused or fails, pairing a kind that code can test
 * with a text for people. Only the system kind draws its text from the error number; the others
 * have fixed wording.
 */
#include "file_renaming/rename_failure.hpp"

#include <cerrno>
#include <string>

namespace file_renaming {
namespace {

std::string textOf(RenameFailure::Kind kind, int errnoValue) {
    using Kind = RenameFailure::Kind;
    // Has no default, so a compiler can warn when a new kind lacks a text. The empty return below
    // covers values outside the enumeration.
    switch (kind) {
    case Kind::system: return support::errnoDescription(errnoValue);
    case Kind::sourceChanged: return "Source changed since preview";
    case Kind::destinationExists: return "Name already exists";
    case Kind::sourceMissing: return "Source no longer exists";
    case Kind::notARegularFile: return "Only regular files can be renamed";
    case Kind::crossVolume:
        return "Destination is on another volume; moving between volumes is not supported";
    case Kind::destinationFolderMissing: return "Destination folder does not exist";
    case Kind::permissionDenied: return "Permission denied";
    }
    return {};
}

}  // namespace

// The kind's numeric value doubles as the error code, so renumbering the kinds changes what
// callers see.
RenameFailure::RenameFailure(Kind kind, int errnoValue)
    : support::Error(std::string(kRenameFailureDomain), static_cast<int>(kind),
                     textOf(kind, errnoValue)),
      kind_(kind),
      errno_(errnoValue) {}

// A system failure without a number reads as an I/O error, never "Success".
RenameFailure::RenameFailure(Kind kind) : RenameFailure(kind, kind == Kind::system ? EIO : 0) {}

RenameFailure RenameFailure::system(int errnoValue) { return RenameFailure(Kind::system, errnoValue); }

}  // namespace file_renaming
