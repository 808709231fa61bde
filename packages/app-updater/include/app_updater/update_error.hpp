#pragma once
// What can go wrong in an update cycle, each with its one fixed English
// text. The updater shows the text; tests switch on the case.
#include <string>

#include "support/error.hpp"

namespace app_updater {

inline constexpr const char* kUpdateErrorDomain = "AppUpdater.Update";

enum class UpdateFailure : int {
    feedUnavailable = 1,     // no answer, a refused certificate, a bad redirect
    feedInvalid = 2,         // not the feed format, a value out of range
    signatureInvalid = 3,    // an item not signed by this build's key
    downloadFailed = 4,      // the package did not arrive
    packageMismatch = 5,     // its length or digest is not the signed one
    packageInvalid = 6,      // it unpacks to something that is no release
    installFailed = 7,       // a file-system step of the install failed
    exchangeUnsupported = 8, // the file system cannot exchange two folders
    cancelled = 9,
    cannotUpdateItself = 10, // this copy is no per-user install
};

// Why this copy may not replace itself.
enum class InstallRefusal : int {
    notAUserInstall,
    noMarker,
    buildNumberInvalid,
    notOwnedByUser,
    writableByOthers,
    parentNotWritable,
    unreadable,
};

class UpdateError : public support::Error {
public:
    explicit UpdateError(UpdateFailure failure);
    // "This copy of Vaderuzuze cannot update itself: <reason>".
    explicit UpdateError(InstallRefusal refusal);
    UpdateFailure failure() const noexcept { return static_cast<UpdateFailure>(code()); }
};

const char* describe(UpdateFailure failure);
const char* describe(InstallRefusal refusal);

}  // namespace app_updater
