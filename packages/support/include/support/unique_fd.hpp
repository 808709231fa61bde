#pragma once
// Owns one file descriptor. Every descriptor of the project is opened with
// O_CLOEXEC: spawned tools and agents must not inherit files or locks.
#include <utility>

namespace support {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added and EINTR retried; returns -1 and sets errno.
// Both go through the system-call table (system_calls.hpp).
int openCloexec(const char* path, int flags, unsigned mode = 0);
int openatCloexec(int dirfd, const char* path, int flags, unsigned mode = 0);

}  // namespace support
