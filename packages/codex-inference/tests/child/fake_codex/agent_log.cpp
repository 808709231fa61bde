#include "agent_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    };
    const std::string folder = home + "/.fake-codex";
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + std::to_string(::getpid()) + ".log";
    file_.reset(support::openCloexec(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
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
