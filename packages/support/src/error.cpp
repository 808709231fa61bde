#include "support/error.hpp"

#include <cerrno>
#include <cstring>

namespace support {

Error::Error(std::string domain, int code, std::string description,
             std::shared_ptr<const Error> underlying)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      underlying_(std::move(underlying)) {}

std::string errnoDescription(int errnoValue) {
    // strerrordesc_np is the untranslated glibc table; strerror would follow
    // LC_MESSAGES and the application runs under a German locale.
    const char* text = strerrordesc_np(errnoValue);
    if (text != nullptr) return text;
    std::string unknown = "Unknown error ";
    unknown.append(std::to_string(errnoValue));
    return unknown;
}

Error posixError(int errnoValue) {
    return Error(std::string(kPOSIXErrorDomain), errnoValue, errnoDescription(errnoValue));
}

namespace {
const char* cocoaDescription(CocoaCode code) {
    switch (code) {
    case CocoaCode::fileNoSuchFile: return "The file doesn\u2019t exist.";
    case CocoaCode::fileReadUnknown: return "The file couldn\u2019t be opened.";
    case CocoaCode::fileReadNoPermission:
        return "The file couldn\u2019t be opened because you don\u2019t have permission to view it.";
    case CocoaCode::fileReadInvalidFileName:
        return "The file couldn\u2019t be opened because the file name is invalid.";
    case CocoaCode::fileReadCorruptFile:
        return "The file couldn\u2019t be opened because it isn\u2019t in the correct format.";
    case CocoaCode::fileReadNoSuchFile:
        return "The file couldn\u2019t be opened because there is no such file.";
    case CocoaCode::fileReadUnsupportedScheme:
        return "The file couldn\u2019t be opened because the specified URL type isn\u2019t supported.";
    case CocoaCode::fileWriteUnknown: return "The file couldn\u2019t be saved.";
    case CocoaCode::fileWriteNoPermission:
        return "You don\u2019t have permission to save the file.";
    case CocoaCode::fileWriteInvalidFileName:
        return "The file couldn\u2019t be saved because the file name is invalid.";
    case CocoaCode::fileWriteFileExists:
        return "The file couldn\u2019t be saved because a file with the same name already exists.";
    case CocoaCode::fileWriteOutOfSpace:
        return "The file couldn\u2019t be saved because there isn\u2019t enough space.";
    case CocoaCode::fileWriteVolumeReadOnly:
        return "The file couldn\u2019t be saved because the volume is read only.";
    case CocoaCode::coderReadCorrupt:
        return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    case CocoaCode::coderValueNotFound:
        return "The data couldn\u2019t be read because it is missing.";
    case CocoaCode::coderInvalidValue:
        return "The data couldn\u2019t be written because it isn\u2019t in the correct format.";
    }
    return "The operation couldn\u2019t be completed.";
}
}  // namespace

Error cocoaError(CocoaCode code) {
    return Error(std::string(kCocoaErrorDomain), static_cast<int>(code), cocoaDescription(code));
}

Error cocoaError(CocoaCode code, int underlyingErrno) {
    return Error(std::string(kCocoaErrorDomain), static_cast<int>(code), cocoaDescription(code),
                 std::make_shared<Error>(posixError(underlyingErrno)));
}

bool isCocoa(const Error& error, CocoaCode code) noexcept {
    return error.is(kCocoaErrorDomain, static_cast<int>(code));
}

Error cocoaReadError(int errnoValue) {
    switch (errnoValue) {
    case ENOENT: return cocoaError(CocoaCode::fileReadNoSuchFile, errnoValue);
    case EACCES:
    case EPERM: return cocoaError(CocoaCode::fileReadNoPermission, errnoValue);
    case ENAMETOOLONG: return cocoaError(CocoaCode::fileReadInvalidFileName, errnoValue);
    default: return cocoaError(CocoaCode::fileReadUnknown, errnoValue);
    }
}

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

DecodingError::DecodingError(Kind kind, std::string detail)
    : Error(cocoaError(kind == Kind::missing ? CocoaCode::coderValueNotFound
                                             : CocoaCode::coderReadCorrupt)),
      detail_(std::move(detail)) {}

CancellationError::CancellationError()
    : Error(std::string(kCancellationDomain), 1, "The operation was cancelled.") {}

void throwPOSIX(int errnoValue) { throw posixError(errnoValue); }

}  // namespace support
