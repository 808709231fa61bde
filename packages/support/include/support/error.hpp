#pragma once
// The one error type of the project. Engines derive their own enumerations
// from it; the application switches on domain() and code(), and stored
// failure texts are description(). The errors made here describe themselves
// in German (support/error_descriptions.hpp); an engine's own errors keep
// the fixed texts they were given.
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "support/error_descriptions.hpp"

namespace support {

inline constexpr std::string_view kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view kCancellationDomain = "CancellationError";
inline constexpr std::string_view kSQLiteDomain = "SQLite";

class Error : public std::exception {
public:
    Error(std::string domain, int code, std::string description,
          std::shared_ptr<const Error> underlying = nullptr);

    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    const std::string& description() const noexcept { return description_; }
    // The POSIX error behind a Cocoa file error, when there is one.
    const Error* underlying() const noexcept { return underlying_.get(); }
    const char* what() const noexcept override { return description_.c_str(); }

    bool is(std::string_view domain, int code) const noexcept {
        return code_ == code && domain_ == domain;
    }

private:
    std::string domain_;
    int code_;
    std::string description_;
    std::shared_ptr<const Error> underlying_;
};

// File error numbers of the original platform, kept because user messages
// and stored failure texts are chosen by them.
enum class CocoaCode : int {
    fileNoSuchFile = 4,
    fileReadUnknown = 256,
    fileReadNoPermission = 257,
    fileReadInvalidFileName = 258,
    fileReadCorruptFile = 259,
    fileReadNoSuchFile = 260,
    fileReadUnsupportedScheme = 262,
    fileWriteUnknown = 512,
    fileWriteNoPermission = 513,
    fileWriteInvalidFileName = 514,
    fileWriteFileExists = 516,
    fileWriteOutOfSpace = 640,
    fileWriteVolumeReadOnly = 642,
    coderReadCorrupt = 4864,
    coderValueNotFound = 4865,
    coderInvalidValue = 4866,
};

Error posixError(int errnoValue);
Error cocoaError(CocoaCode code);
Error cocoaError(CocoaCode code, int underlyingErrno);
bool isCocoa(const Error& error, CocoaCode code) noexcept;

// An entry whose name is no UTF-8, so that no stored record can name it
// (258). Its description names it, each undecodable byte shown as U+FFFD.
Error undecodableNameError(std::string_view name);

// How the platform's file manager reports a failed read or write.
Error cocoaReadError(int errnoValue);
// The same read error, its description naming the file it is about.
Error cocoaReadError(int errnoValue, std::string_view fileName);
Error cocoaWriteError(int errnoValue);

// A decoder met a missing key (4865) or a value of the wrong form (4864).
// The detail names the key; the description stays the fixed text.
class DecodingError : public Error {
public:
    enum class Kind { corrupt, missing };
    DecodingError(Kind kind, std::string detail);
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

class CancellationError : public Error {
public:
    CancellationError();
};

[[noreturn]] void throwPOSIX(int errnoValue);

}  // namespace support
