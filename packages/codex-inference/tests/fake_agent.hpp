#pragma once
// Starts fake-codex, the agent's stand-in, under a home folder of its own
// with a scenario, over the real line transport, and reads what it logged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codex_inference/inference_error.hpp"
#include "codex_inference/stdio_transport.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace codex_inference::testing {

inline BootClock::time_point inSeconds(int seconds) {
    return BootClock::now() + std::chrono::seconds(seconds);
}

// The kind of InferenceError the action throws; nothing when it returns.
template <typename Action>
std::optional<InferenceError::Kind> failureOf(Action action) {
    try {
        action();
    } catch (const InferenceError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// One running fake agent; closed when it goes.
struct RunningAgent {
    std::unique_ptr<StdioTransport> transport;
    std::string home;
    std::string workspace;

    RunningAgent() = default;
    RunningAgent(RunningAgent&&) = default;
    ~RunningAgent() {
        if (transport) transport->close();
    }

    // Every line of the agent's log.
    std::vector<JSONValue> log() const {
        std::vector<JSONValue> lines;
        const std::string folder = home + "/.fake-codex";
        if (!std::filesystem::exists(folder)) return lines;
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            // The agent may be writing its last line while it is read: only
            // lines it has ended count.
            const std::string text = support::testing::readFile(file.path());
            for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
                lines.push_back(decodeJSON(text.substr(begin, end - begin)));
        }
        return lines;
    }

    // The messages the agent received, once it has logged at least count of
    // them (or after five seconds, whatever it has logged then).
    std::vector<JSONValue> received(std::size_t count) const {
        std::vector<JSONValue> messages;
        for (const auto until = BootClock::now() + std::chrono::seconds(5);;) {
            messages.clear();
            for (const auto& line : log()) {
                if (const auto* message = line.member("received")) messages.push_back(*message);
            }
            if (messages.size() >= count || BootClock::now() >= until) return messages;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The first log line: how the agent was started.
    JSONValue start() const {
        const auto lines = log();
        return lines.empty() ? JSONValue() : lines.front();
    }
};

// Each agent gets its own home (where its scenario and log live) and
// workspace. HOME is what the transport passes on, so it is set here for
// the time of the test.
class FakeAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
    }
    void TearDown() override {
        if (savedHome_) {
            ::setenv("HOME", savedHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

    // Gives the agent the next home with its scenario, and the next
    // workspace, without starting it; HOME names that home from now on.
    void prepareAgent(RunningAgent& agent, const JSONValue& scenario) {
        const std::string number = std::to_string(++agents_);
        agent.home = root_ / ("home-" + number);
        agent.workspace = root_ / ("workspace-" + number);
        std::filesystem::create_directories(agent.home + "/.codex");
        std::filesystem::create_directory(agent.workspace);
        support::testing::writeFile(agent.home + "/.codex/fake-scenario.json", encodeJSON(scenario));
        ::setenv("HOME", agent.home.c_str(), 1);
    }

    RunningAgent startAgent(const JSONValue& scenario,
                            const std::vector<std::string>& arguments = {"app-server", "--stdio"}) {
        RunningAgent agent;
        prepareAgent(agent, scenario);
        agent.transport = std::make_unique<StdioTransport>(FAKE_CODEX, arguments, agent.workspace);
        return agent;
    }

    support::testing::TemporaryFolder root_;

private:
    std::optional<std::string> savedHome_;
    int agents_ = 0;
};

}  // namespace codex_inference::testing
