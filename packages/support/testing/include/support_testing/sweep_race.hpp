#pragma once
// Work folders made, worked in and let go one after another while a sweep
// in another process looks for leftovers: a sweep that takes a live run's
// folder, at any moment of its life, shows as a failure here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "support/error.hpp"

namespace support::testing {

struct SweepRace {
    // Folders made and worked in.
    int made = 0;
    int failures = 0;
    std::string firstFailure;
};

// Hands the path of a folder that a run holds to the work done in it.
using WorkInFolder = std::function<void(const std::string& path)>;

// For ten seconds, calls `holdFolder` again and again. It makes one work
// folder, calls the work with its path while it holds it, and lets it go;
// a support::Error it throws counts as a failure to make the folder. The
// work writes a file into the folder and checks that it is still there.
inline SweepRace raceASweep(const std::function<void(const WorkInFolder&)>& holdFolder) {
    SweepRace race;
    const auto fail = [&](const std::string& what) {
        if (race.failures++ == 0) race.firstFailure = what;
    };
    const WorkInFolder work = [&](const std::string& path) {
        ++race.made;
        const std::string scratch = path + "/copy.pdf";
        const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "%PDF", 4) != 4) fail("write: " + std::string(strerrordesc_np(errno)));
        if (fd >= 0) ::close(fd);
        struct stat status {};
        if (::stat(scratch.c_str(), &status) != 0 || status.st_size != 4) fail("the file written went");
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        try {
            holdFolder(work);
        } catch (const Error& error) {
            fail("create: " + error.description());
        }
    }
    return race;
}

}  // namespace support::testing
