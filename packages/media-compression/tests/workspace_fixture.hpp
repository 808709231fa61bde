#pragma once
// Run folders laid out by hand the way a run makes them: a 0700 folder
// ".duzad-pdf-" + UUID in a private root, the owner marker (prefix, 32
// random bytes, the word) with mode 0600, and 0600 candidates. A run is
// "held" by an exclusive flock on its own descriptor of the marker, which a
// probe through another descriptor sees even inside this process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "media_compression/pdf_compression_workspace_names.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression::testing::workspace {

namespace Root = PDFCompressionPrivateArtifactRoot;

inline std::string markerBytes(std::uint64_t word, bool withWord = true) {
    std::string bytes(Root::markerPrefix);
    bytes += support::testing::randomBytes(32, static_cast<unsigned>(word) + 7);
    if (withWord) {
        const auto encoded = Root::bigEndianWord(word);
        bytes.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    }
    return bytes;
}

inline void writePrivate(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
    support::testing::writeFile(path, bytes);
    ::chmod(path.c_str(), mode);
}

// A container folder holding the root "root" (0700).
struct WorkspaceRoot {
    support::testing::TemporaryFolder container;
    std::string path = container / "root";
    WorkspaceRoot() { ::mkdir(path.c_str(), 0700); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    support::UniqueFd open() const { return support::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

    std::string makeRun(std::uint64_t word = 0, const std::string& name = {}) const {
        const std::string run = name.empty() ? ".duzad-pdf-" + support::UUID::random().text() : name;
        ::mkdir((*this / run).c_str(), 0700);
        writePrivate(*this / run + "/.duzad-owner-v1", markerBytes(word));
        ::chmod((*this / run).c_str(), 0700);
        return run;
    }
    void addFile(const std::string& run, const std::string& name, std::size_t size, mode_t mode = 0600) const {
        writePrivate(*this / run + "/" + name, std::string(size, 'x'), mode);
    }
    // The folder's modification time set `seconds` before `now`.
    void age(const std::string& run, std::time_t now, std::time_t seconds) const {
        const struct timespec times[2] = {{now - seconds, 0}, {now - seconds, 0}};
        ::utimensat(AT_FDCWD, (*this / run).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    // The run's own marker descriptor, locked as a live run holds it.
    support::UniqueFd hold(const std::string& run) const {
        support::UniqueFd marker(::open((*this / run + "/.duzad-owner-v1").c_str(), O_RDWR | O_CLOEXEC));
        ::flock(marker.get(), LOCK_EX | LOCK_NB);
        return marker;
    }
    bool exists(const std::string& relative) const {
        struct stat status {};
        return ::lstat((*this / relative).c_str(), &status) == 0;
    }
};

}  // namespace media_compression::testing::workspace
