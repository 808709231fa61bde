#pragma once
#include <cerrno>
#include <cstring>

#include "support/error.hpp"

namespace document_filing {

// The POSIX error of the errno a failing call left, EIO when that names no
// known error.
inline support::Error posixFailure(int errnoValue) {
    if (errnoValue <= 0 || ::strerrorname_np(errnoValue) == nullptr) errnoValue = EIO;
    return support::posixError(errnoValue);
}

inline support::Error lastPosixFailure() { return posixFailure(errno); }

}  // namespace document_filing
