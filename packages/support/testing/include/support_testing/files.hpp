#pragma once
// Small helpers for tests that work on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

namespace support::testing {

inline void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Cuts the file at `path` short to its first `size` bytes and sets its
// modification time back to what it was, as a program may (truncate, then
// touch -d): the same file, looking as a power cut leaves one its writer
// never synced but for its change time, which no program sets back.
// Answers whether it could.
inline bool cutShortWithItsTimeSetBack(const std::string& path, std::size_t size) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0 || ::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string randomBytes(std::size_t size, unsigned seed = 1) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// A document of random bytes that a file's tests share: made the first time
// a test reads it, then kept. Declared beside the tests, it costs nothing
// when the program starts, which it does to list its tests and once for
// each test CTest runs.
class RandomDocument {
public:
    RandomDocument(std::size_t size, unsigned seed) : size_(size), seed_(seed) {}
    const std::string& operator()() const {
        std::call_once(made_, [this] { bytes_ = randomBytes(size_, seed_); });
        return bytes_;
    }

private:
    std::size_t size_;
    unsigned seed_;
    mutable std::once_flag made_;
    mutable std::string bytes_;
};

// Standard output of a shell command (the outside reference in a test). It
// runs in the C locale: the tests run under a German locale, which would
// give the reference a decimal comma.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    const std::string inCLocale = "LC_ALL=C; export LC_ALL; " + command;
    if (FILE* pipe = ::popen(inCLocale.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// The digest `sha256sum` prints for a file.
inline std::string sha256sumOf(const std::string& path) {
    return commandOutput("sha256sum " + shellQuoted(path)).substr(0, 64);
}

}  // namespace support::testing
