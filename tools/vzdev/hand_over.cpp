/*
 * Replaces the running process with a sibling program from the same directory, passing the command
 * name and its arguments on; control comes back only on failure.
 */
#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

#include "command_list.hpp"
#include "commands.hpp"
#include "support/error.hpp"

namespace vzdev {

int handOver(std::string_view program, std::string_view command, std::span<char* const> arguments) {
    const std::string name(program);
    char self[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return fail("cannot locate " + name);
    std::string path(self, static_cast<std::size_t>(length));
    // /opt/bin/vzdev becomes /opt/bin/ plus the name; rfind + 1 keeps the slash.
    path = path.substr(0, path.rfind('/') + 1) + name;
    std::string commandName(command);
    std::vector<char*> argv{path.data(), commandName.data()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(nullptr);
    // Same process: the environment (and a kill point set in it) carries over.
    ::execv(path.c_str(), argv.data());
    // Reached only if execv failed.
    return fail(name + ": " + support::errnoDescription(errno));
}

#ifdef VZDEV_WITH_SCAN
int handOverFilingToScanProgram(std::span<char* const> arguments) { return handOver("vzdev-scan", "file", arguments); }
int handOverProfileToScanProgram(std::span<char* const> arguments) {
    return handOver("vzdev-scan", "profile", arguments);
}
#endif

}  // namespace vzdev
