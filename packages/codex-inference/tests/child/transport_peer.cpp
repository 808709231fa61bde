// Plays the agent process for the transport tests. The first argument names
// the behaviour; most modes wait for end of file on their input before they
// exit, as a well-behaved agent does.
//
//   echo               every input line back, unchanged
//   record FILE        {"ready":true}, then the input bytes into FILE until end
//                      of file (SIGTERM ignored)
//   two                two messages in one write
//   split              one message in three writes, 50 ms apart
//   grow               a string line that passes 262,144 bytes only in the
//                      write that also brings its line feed
//   flood              300,000 bytes without a line feed
//   empty-line         an empty line, then a message
//   partial-exit       a partial line, then exit
//   lines-exit         its process id, two messages and a partial line in one
//                      write, then exit
//   pid-wait           its process id as a message
//   pid-exit           its process id as a message, then exit
//   ignore-term        its process id, then it ignores SIGTERM and end of file
//   close-stdin        closes its input, sends its process id, then sleeps
//   dump FILE ...      argv, environment, working folder, open descriptors, the
//                      target of descriptor 2, and the signals it ignores or
//                      blocks into FILE as JSON, then {"dumped":true}
//   deep N             an array nested N deep
//   silent             nothing at all
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "codex_inference/json_value.hpp"
#include "process_report.hpp"

using codex_inference::JSONValue;

namespace {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) std::exit(3);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void say(std::string_view bytes) {
    writeAll(STDOUT_FILENO, bytes);
}

void pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Reads the input until end of file and drops it.
void waitForEndOfInput() {
    char buffer[4096];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

void sayProcessID() {
    say(codex_inference::encodeJSON(JSONValue::Object{{"pid", static_cast<double>(::getpid())}}) + "\n");
}

void record(const char* path) {
    ::signal(SIGTERM, SIG_IGN);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    say("{\"ready\":true}\n");
    char buffer[8192];
    ssize_t count;
    while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) out.write(buffer, count);
}

void echo() {
    std::string pending;
    char buffer[8192];
    ssize_t count;
    while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            say(std::string_view(pending).substr(0, end + 1));
            pending.erase(0, end + 1);
        }
    }
}

void grow() {
    // A JSON string of 262,146 bytes in all; the last six come with the
    // line feed, once the reader has taken the rest.
    std::string line = "\"" + std::string(262'144, 'x') + "\"";
    line += '\n';
    const std::size_t early = line.size() - 7;
    say(std::string_view(line).substr(0, early));
    pause(300);
    say(std::string_view(line).substr(early));
}

void dump(int argc, char** argv) {
    JSONValue::Array arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    char errorTarget[4096];
    const ssize_t length = ::readlink("/proc/self/fd/2", errorTarget, sizeof errorTarget);
    const std::string standardError(errorTarget, length > 0 ? static_cast<std::size_t>(length) : 0);
    JSONValue::Array ignoredSignals;
    JSONValue::Array blockedSignals;
    sigset_t blocked;
    ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
    for (int signal = 1; signal < SIGRTMIN; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ignoredSignals.emplace_back(signal);
        if (::sigismember(&blocked, signal) == 1) blockedSignals.emplace_back(signal);
    }
    // The look at the process comes before the file is opened, so that its
    // descriptor is not among those listed.
    const std::string report = codex_inference::encodeJSON(JSONValue::Object{
        {"argv", std::move(arguments)},
        {"ignoredSignals", std::move(ignoredSignals)},
        {"blockedSignals", std::move(blockedSignals)},
        {"environment", child_process_report::environmentNow()},
        {"descriptors", child_process_report::openDescriptors()},
        {"cwd", child_process_report::workingFolder()},
        {"stderr", standardError},
    });
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << report;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string_view mode = argv[1];
    if (mode == "echo") {
        echo();
    } else if (mode == "record" && argc > 2) {
        record(argv[2]);
    } else if (mode == "two") {
        say("{\"first\":1}\n{\"second\":2}\n");
        waitForEndOfInput();
    } else if (mode == "split") {
        say("{\"text\":\"hel");
        pause(50);
        say("lo\"}");
        pause(50);
        say("\n");
        waitForEndOfInput();
    } else if (mode == "grow") {
        grow();
        waitForEndOfInput();
    } else if (mode == "flood") {
        say(std::string(300'000, 'x'));
        waitForEndOfInput();
    } else if (mode == "empty-line") {
        say("\n{\"after\":true}\n");
        waitForEndOfInput();
    } else if (mode == "partial-exit") {
        say("{\"partial\":");
    } else if (mode == "lines-exit") {
        say(codex_inference::encodeJSON(JSONValue::Object{{"pid", static_cast<double>(::getpid())}}) +
            "\n{\"a\":1}\n{\"b\":2}\n{\"c\":");
    } else if (mode == "pid-wait") {
        sayProcessID();
        waitForEndOfInput();
    } else if (mode == "pid-exit") {
        sayProcessID();
    } else if (mode == "ignore-term") {
        ::signal(SIGTERM, SIG_IGN);
        sayProcessID();
        for (;;) pause(1000);
    } else if (mode == "close-stdin") {
        ::close(STDIN_FILENO);
        sayProcessID();
        pause(10'000);
    } else if (mode == "dump" && argc > 2) {
        dump(argc, argv);
        say("{\"dumped\":true}\n");
        waitForEndOfInput();
    } else if (mode == "deep" && argc > 2) {
        const auto depth = static_cast<std::size_t>(std::atol(argv[2]));
        say(std::string(depth, '[') + std::string(depth, ']') + "\n");
        waitForEndOfInput();
    } else if (mode == "silent") {
        waitForEndOfInput();
    } else {
        return 2;
    }
    return 0;
}
