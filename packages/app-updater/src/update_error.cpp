/*
 * Turns failure and refusal values into errors with English text. An UpdateError carries
 * kUpdateErrorDomain, a failure as its code and a message for the user, so callers can tell errors
 * apart by code, as the updater does to keep a cancel quiet. Install refusals share one code, and
 * only the text tells which it was.
 */
#include "app_updater/update_error.hpp"

namespace app_updater {

const char* describe(UpdateFailure failure) {
    // There is no default label, so a compiler can warn when a new failure has no text; the return
    // after the switch catches values outside the enum.
    switch (failure) {
        case UpdateFailure::feedUnavailable: return "The update feed could not be loaded.";
        case UpdateFailure::feedInvalid: return "The update feed is not valid.";
        case UpdateFailure::signatureInvalid: return "The update feed holds an update without a valid signature.";
        case UpdateFailure::downloadFailed: return "The update could not be downloaded.";
        case UpdateFailure::packageMismatch: return "The downloaded update does not match its signature.";
        case UpdateFailure::packageInvalid: return "The downloaded update is not a valid Vaderuzuze release.";
        case UpdateFailure::installFailed: return "The update could not be installed.";
        case UpdateFailure::exchangeUnsupported:
            return "The update could not be installed: the file system cannot exchange the install folder.";
        case UpdateFailure::cancelled: return "The update was cancelled.";
        case UpdateFailure::cannotUpdateItself: return "This copy of Vaderuzuze cannot update itself.";
    }
    return "The update failed.";
}

const char* describe(InstallRefusal refusal) {
    // These are ends of a sentence, not whole ones: they begin in lower case because the
    // constructor for refusals puts its opening before them.
    switch (refusal) {
        case InstallRefusal::notAUserInstall:
            return "it does not run from a per-user install (~/.local/opt/Vaderuzuze/bin/vaderuzuze).";
        case InstallRefusal::noMarker: return "its install folder carries no per-user install marker.";
        case InstallRefusal::buildNumberInvalid: return "its build number is not a whole number.";
        case InstallRefusal::notOwnedByUser: return "its install folder holds files that belong to another user.";
        case InstallRefusal::writableByOthers: return "its install folder is writable by other users.";
        case InstallRefusal::parentNotWritable: return "the folder that holds its install folder is not writable.";
        case InstallRefusal::unreadable: return "its install folder cannot be examined.";
    }
    return "unknown reason.";
}

UpdateError::UpdateError(UpdateFailure failure)
    : support::Error(kUpdateErrorDomain, static_cast<int>(failure), describe(failure)) {}

// noMarker, for one, gives "This copy of Vaderuzuze cannot update itself: its install folder
// carries no per-user install marker."
UpdateError::UpdateError(InstallRefusal refusal)
    : support::Error(kUpdateErrorDomain, static_cast<int>(UpdateFailure::cannotUpdateItself),
                     std::string("This copy of Vaderuzuze cannot update itself: ") + describe(refusal)) {}

}  // namespace app_updater
