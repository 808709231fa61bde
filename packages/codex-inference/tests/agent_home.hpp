#pragma once
// A user of the real factory: a home folder with the fake agent's scenario
// (and the agent configuration the test writes), a temporary folder of its
// own for the workspaces, the fake agent's digest as the pin, bubblewrap
// when it runs here, and short deadlines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codex_inference/native_codex_factory.hpp"
#include "fake_agent.hpp"
#include "support/sha256.hpp"

namespace codex_inference::testing {

// Whether bubblewrap can build the sandbox here (it needs user namespaces
// when it is not setuid); the reason it cannot, else empty.
inline std::string sandboxUnavailable() {
    static const std::string reason = [] {
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/usr/bin/bwrap", "bwrap", "--dev-bind", "/", "/", "--cap-drop", "ALL", "true", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0
                   ? std::string()
                   : std::string("bwrap --dev-bind / / --cap-drop ALL true fails here");
    }();
    return reason;
}

// A test that starts the agent in the sandbox says so first: without a
// usable bubblewrap it is skipped, never run unconfined.
#define VZ_REQUIRE_SANDBOX()                                                  \
    do {                                                                     \
        if (!::codex_inference::testing::sandboxUnavailable().empty())       \
            GTEST_SKIP() << ::codex_inference::testing::sandboxUnavailable(); \
    } while (false)

class AgentHomeTest : public FakeAgentTest {
protected:
    void SetUp() override {
        FakeAgentTest::SetUp();
        home = root_ / "home";
        std::filesystem::create_directories(home + "/.codex");
        std::filesystem::create_directory(root_ / "tmp");
        ::setenv("HOME", home.c_str(), 1);
        environment.home = home;
        environment.temporaryFolder = root_ / "tmp";
        environment.pin.digest = support::sha256OfFile(FAKE_CODEX).hex;
        environment.discovery = std::chrono::seconds(5);
        environment.deadlines = {std::chrono::seconds(5), std::chrono::seconds(2), std::chrono::seconds(1)};
    }

    // Processes still running with this test's home in their environment
    // (the launcher and the agents), as this process sees them.
    std::vector<pid_t> processesOfHome() const {
        std::vector<pid_t> found;
        const std::string variable = "HOME=" + home;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            if (pid == ::getpid()) continue;
            // A process that ends meanwhile reads as empty; one that ends
            // while it is read fails the read (ESRCH), which the stream
            // reports by throwing.
            const auto readOrEmpty = [](const std::filesystem::path& path) {
                try {
                    return support::testing::readFile(path);
                } catch (const std::exception&) {
                    return std::string();
                }
            };
            const std::string variables = '\0' + readOrEmpty(entry.path() / "environ");
            const std::string stat = readOrEmpty(entry.path() / "stat");
            if (stat.empty() || stat.find(") Z") != std::string::npos) continue;
            if (variables.find('\0' + variable + '\0') != std::string::npos) found.push_back(pid);
        }
        return found;
    }

    // Whether every such process has ended; the bound is for one that
    // stays, a busy machine may take long to end one that goes.
    bool processesOfHomeGone() const {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until;) {
            if (processesOfHome().empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return processesOfHome().empty();
    }

    void writeScenario(const JSONValue& scenario) const {
        support::testing::writeFile(home + "/.codex/fake-scenario.json", encodeJSON(scenario));
    }

    // Workspaces left in the temporary folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / "tmp")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Each agent process's log, in the order the processes started.
    std::vector<std::vector<JSONValue>> agentLogs() const {
        std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
        const std::string folder = home + "/.fake-codex";
        if (std::filesystem::exists(folder)) {
            for (const auto& file : std::filesystem::directory_iterator(folder)) {
                files.emplace_back(file.last_write_time(), file.path().string());
            }
        }
        std::vector<std::vector<JSONValue>> logs;
        std::sort(files.begin(), files.end());
        for (const auto& [time, path] : files) {
            std::vector<JSONValue> lines;
            std::istringstream text(support::testing::readFile(path));
            for (std::string line; std::getline(text, line);) lines.push_back(decodeJSON(line));
            logs.push_back(std::move(lines));
        }
        // The discovery process starts first; order by its client name
        // rather than by file times of equal resolution.
        std::stable_sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
            return clientOf(a) == "vaderuzuze_metadata" && clientOf(b) != "vaderuzuze_metadata";
        });
        return logs;
    }

    static std::string clientOf(const std::vector<JSONValue>& log) {
        for (const auto& line : log) {
            const auto* message = line.member("received");
            const auto* params = message ? message->member("params") : nullptr;
            const auto* info = params ? params->member("clientInfo") : nullptr;
            const auto* name = info ? info->member("name") : nullptr;
            if (name && name->stringValue()) return *name->stringValue();
        }
        return {};
    }

    static std::vector<std::string> methodsOf(const std::vector<JSONValue>& log) {
        std::vector<std::string> names;
        for (const auto& line : log) {
            const auto* message = line.member("received");
            const auto* method = message ? message->member("method") : nullptr;
            if (method && method->stringValue()) names.push_back(*method->stringValue());
        }
        return names;
    }

    std::string home;
    NativeCodexFactory::Environment environment;
};

}  // namespace codex_inference::testing
