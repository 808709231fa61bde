#include "agent_log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>
#include <string_view>

#include "../process_report.hpp"
#include "support/unicode.hpp"

using codex_inference::JSONValue;
using child_process_report::environmentNow;
using child_process_report::openDescriptors;
using child_process_report::workingFolder;

namespace fake_codex {

namespace {

// What opening each file of the user's agent folder for reading gives: 0,
// or the errno. This is how a test sees what the sandbox hides.
JSONValue openResults(const std::string& home) {
    JSONValue::Object results;
    for (const char* name : {"AGENTS.md", "AGENTS.override.md", "config.toml"}) {
        const std::string path = home + "/.codex/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        results.insert_or_assign(name, fd >= 0 ? 0 : errno);
        if (fd >= 0) ::close(fd);
    }
    return results;
}

// Every way through another process's view of the file system to an
// instruction file that opens: "/proc/<pid>/root" followed by the file's
// path as written or resolved, for every process the agent can see.
// How many processes the agent sees in /proc.
double visibleProcesses() {
    double count = 0;
    if (DIR* listing = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
        ::closedir(listing);
    }
    return count;
}

JSONValue procRoutes(const std::string& home) {
    std::vector<std::string> paths;
    for (const char* name : {"AGENTS.md", "AGENTS.override.md"}) {
        const std::string path = home + "/.codex/" + name;
        paths.push_back(path);
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            paths.emplace_back(resolved);
            std::free(resolved);
        }
    }
    JSONValue::Array opened;
    if (DIR* listing = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            for (const auto& path : paths) {
                const std::string route = std::string("/proc/") + entry->d_name + "/root" + path;
                const int fd = ::open(route.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    opened.emplace_back(route);
                    ::close(fd);
                }
            }
        }
        ::closedir(listing);
    }
    return opened;
}

// A name no other agent process takes, inside a process-ID namespace of
// its own too, where every agent may have the same small pid.
std::string logName() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::to_string(::getpid()) + "-" + std::to_string(now.tv_sec) + std::to_string(now.tv_nsec) + ".log";
}

}  // namespace

AgentLog::AgentLog(const std::string& home, int argc, char** argv) {
    JSONValue::Array arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    JSONValue start = JSONValue::Object{
        {"argv", std::move(arguments)},
        {"environment", environmentNow()},
        {"cwd", workingFolder()},
        {"descriptors", openDescriptors()},
        {"opens", openResults(home)},
        {"procRoutes", procRoutes(home)},
        {"processes", visibleProcesses()},
    };
    const std::string folder = home + "/.fake-codex";
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + logName();
    file_.reset(support::openCloexec(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND, 0600));
    write(start);
}

void AgentLog::received(const JSONValue& message) {
    write(JSONValue::Object{{"received", message}});
}

void AgentLog::unreadable(const std::string& line) {
    write(JSONValue::Object{{"unreadable", support::isValidUTF8(line) ? line : std::string("(not UTF-8)")}});
}

void AgentLog::fault(const std::string& what) {
    write(JSONValue::Object{{"fault", what}});
}

void AgentLog::write(const JSONValue& entry) {
    if (!file_) return;
    const std::string line = codex_inference::encodeJSON(entry) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(file_.get(), rest.data(), rest.size());
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace fake_codex
