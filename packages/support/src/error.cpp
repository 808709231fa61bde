/*
 * Builds error values in two main domains: POSIX errors carry an errno and its text, Cocoa errors
 * a code and its fixed text. A Cocoa error made from an errno keeps it as the underlying error,
 * since the mapping loses detail. Reads and writes map errno values through separate tables.
 */
#include "support/error.hpp"

#include <cerrno>

#include "support/error_descriptions.hpp"
#include "support/unicode.hpp"

namespace support {

Error::Error(std::string domain, int code, std::string description,
             std::shared_ptr<const Error> underlying)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      underlying_(std::move(underlying)) {}

Error posixError(int errnoValue) {
    return Error(std::string(kPOSIXErrorDomain), errnoValue, errnoDescription(errnoValue));
}

Error cocoaError(CocoaCode code) {
    return Error(std::string(kCocoaErrorDomain), static_cast<int>(code), std::string(cocoaDescription(code)));
}

Error cocoaError(CocoaCode code, int underlyingErrno) {
    return Error(std::string(kCocoaErrorDomain), static_cast<int>(code), std::string(cocoaDescription(code)),
                 std::make_shared<Error>(posixError(underlyingErrno)));
}

bool isCocoa(const Error& error, CocoaCode code) noexcept {
    return error.is(kCocoaErrorDomain, static_cast<int>(code));
}

// EACCES and EPERM share one code, and values without a case become fileReadUnknown; the
// underlying error still tells them apart.
Error cocoaReadError(int errnoValue) {
    switch (errnoValue) {
    case ENOENT: return cocoaError(CocoaCode::fileReadNoSuchFile, errnoValue);
    case EACCES:
    case EPERM: return cocoaError(CocoaCode::fileReadNoPermission, errnoValue);
    case ENAMETOOLONG: return cocoaError(CocoaCode::fileReadInvalidFileName, errnoValue);
    default: return cocoaError(CocoaCode::fileReadUnknown, errnoValue);
    }
}

// Takes domain and code from the overload without a name, so the errno mapping exists only once,
// and builds just the text anew.
Error cocoaReadError(int errnoValue, std::string_view fileName) {
    const Error unnamed = cocoaReadError(errnoValue);
    return Error(unnamed.domain(), unnamed.code(),
                 cocoaDescription(static_cast<CocoaCode>(unnamed.code()), fileName),
                 std::make_shared<Error>(posixError(errnoValue)));
}

// The name passes through toValidUTF8 before it enters the description. No underlying error is
// attached, as there is no errno to report.
Error undecodableNameError(std::string_view name) {
    return Error(std::string(kCocoaErrorDomain), static_cast<int>(CocoaCode::fileReadInvalidFileName),
                 cocoaDescription(CocoaCode::fileReadInvalidFileName, toValidUTF8(name)));
}

// A missing file is fileNoSuchFile here but fileReadNoSuchFile for reads, so a test with isCocoa
// must name the code of the right direction.
Error cocoaWriteError(int errnoValue) {
    switch (errnoValue) {
    case ENOENT: return cocoaError(CocoaCode::fileNoSuchFile, errnoValue);
    case EACCES:
    case EPERM: return cocoaError(CocoaCode::fileWriteNoPermission, errnoValue);
    case ENOSPC:
    case EDQUOT: return cocoaError(CocoaCode::fileWriteOutOfSpace, errnoValue);
    case EROFS: return cocoaError(CocoaCode::fileWriteVolumeReadOnly, errnoValue);
    case EEXIST: return cocoaError(CocoaCode::fileWriteFileExists, errnoValue);
    case ENAMETOOLONG: return cocoaError(CocoaCode::fileWriteInvalidFileName, errnoValue);
    default: return cocoaError(CocoaCode::fileWriteUnknown, errnoValue);
    }
}

// The description stays the general one for the kind; `detail` is kept beside it and does not
// appear in that text.
DecodingError::DecodingError(Kind kind, std::string detail)
    : Error(cocoaError(kind == Kind::missing ? CocoaCode::coderValueNotFound
                                             : CocoaCode::coderReadCorrupt)),
      detail_(std::move(detail)) {}

CancellationError::CancellationError()
    : Error(std::string(kCancellationDomain), 1, "Der Vorgang wurde abgebrochen.") {}

void throwPOSIX(int errnoValue) { throw posixError(errnoValue); }

}  // namespace support
