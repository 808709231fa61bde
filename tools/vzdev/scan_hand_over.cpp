/*
 * Replaces the running vzdev process with the vzdev-scan program in the same folder, passing on
 * the command's name and arguments. The exported functions differ only in the name they fix;
 * handOver does the work. It returns only when the hand-over failed, so its result is then the
 * command's failure code.
 */
#ifdef VZDEV_WITH_SCAN
#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands.hpp"
#include "support/error.hpp"

namespace vzdev {
namespace {

int handOver(std::string_view command, std::span<char* const> arguments) {
    char self[PATH_MAX];
    // readlink writes no terminating null, so the returned length is what bounds the string.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return fail("cannot locate vzdev-scan");
    std::string program(self, static_cast<std::size_t>(length));
    // The slash stays with the folder: /opt/bin/vzdev becomes /opt/bin/vzdev-scan.
    program = program.substr(0, program.rfind('/') + 1) + "vzdev-scan";
    std::string name(command);
    // These pointers lead into program and name, which must stay alive and unchanged until execv.
    std::vector<char*> argv{program.data(), name.data()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(nullptr);
    // Same process: the environment (and a kill point set in it) carries over.
    ::execv(program.c_str(), argv.data());
    return fail("vzdev-scan: " + support::errnoDescription(errno));
}

}  // namespace

int handOverToScanProgram(std::span<char* const> arguments) { return handOver("scan", arguments); }
int handOverReloadToScanProgram(std::span<char* const> arguments) { return handOver("reload", arguments); }
int handOverDiscoverToScanProgram(std::span<char* const> arguments) { return handOver("discover", arguments); }
int handOverAnalyzeToScanProgram(std::span<char* const> arguments) { return handOver("analyze", arguments); }
int handOverFilingToScanProgram(std::span<char* const> arguments) { return handOver("file", arguments); }
int handOverHistoryToScanProgram(std::span<char* const> arguments) { return handOver("history", arguments); }
int handOverProfileToScanProgram(std::span<char* const> arguments) { return handOver("profile", arguments); }
int handOverCopiesToScanProgram(std::span<char* const> arguments) { return handOver("copies", arguments); }

}  // namespace vzdev
#endif
