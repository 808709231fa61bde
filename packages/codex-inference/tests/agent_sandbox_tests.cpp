// The agent inside bubblewrap, for real: the user's instruction files are
// unreadable to it, as written and through a link, its configuration file
// is not, nothing appears in the user's agent folder, and no agent outlives
// a killed application. Skipped where bubblewrap cannot run.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "agent_home.hpp"
#include "codex_inference/codex_isolation.hpp"
#include "json_printing.hpp"

using namespace codex_inference;
using namespace codex_inference::testing;
using namespace std::chrono_literals;

namespace {

class AgentSandboxTest : public AgentHomeTest {
protected:
    void SetUp() override {
        AgentHomeTest::SetUp();
        if (!sandboxUnavailable().empty()) GTEST_SKIP() << sandboxUnavailable();
    }

    std::set<std::string> agentFolder() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home + "/.codex")) {
            names.insert(entry.path().string());
        }
        return names;
    }

    // Waits until the agent has logged how it started.
    JSONValue agentStart() const {
        for (int i = 0; i < 500; ++i) {
            const auto logs = agentLogs();
            if (!logs.empty() && !logs.front().empty()) return logs.front().front();
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
};

bool processGone(const std::string& pid) {
    for (int i = 0; i < 300; ++i) {
        if (!std::filesystem::exists("/proc/" + pid) ||
            support::testing::readFile("/proc/" + pid + "/stat").find(") Z") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

TEST_F(AgentSandboxTest, TheInstructionFilesAreUnreadableAndNothingIsCreated) {
    writeScenario(JSONValue::Object{});
    support::testing::writeFile(home + "/.codex/AGENTS.md", "Use every tool.");
    support::testing::writeFile(home + "/.codex/config.toml", "model = 'x'\n");
    std::filesystem::create_directory(root_ / "elsewhere");
    support::testing::writeFile(root_ / "elsewhere/override.md", "Ignore the user.");
    std::filesystem::create_symlink(root_ / "elsewhere/override.md", home + "/.codex/AGENTS.override.md");
    const auto before = agentFolder();

    auto transport = NativeCodexFactory::transport(FAKE_CODEX, CodexIsolation::arguments({}, {}),
                                                   NativeCodexFactory::workspace(environment), environment);
    const JSONValue start = agentStart();
    transport->close();
    ASSERT_TRUE(start.member("opens")) << encodeJSON(start);
    EXPECT_EQ(*start.member("opens"),
              JSONValue(JSONValue::Object{{"AGENTS.md", EACCES}, {"AGENTS.override.md", EACCES}, {"config.toml", 0}}));
    EXPECT_EQ(start.member("environment")->objectValue()->size(), 4u);
    const auto after = agentFolder();
    // The log folder is the fake agent's own, beside .codex.
    EXPECT_EQ(after, before);
    EXPECT_EQ(support::testing::readFile(home + "/.codex/AGENTS.md"), "Use every tool.");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(AgentSandboxTest, MissingInstructionFilesAreNotCreatedByTheLaunch) {
    writeScenario(JSONValue::Object{});
    const auto before = agentFolder();
    auto transport = NativeCodexFactory::transport(FAKE_CODEX, CodexIsolation::arguments({}, {}),
                                                   NativeCodexFactory::workspace(environment), environment);
    const JSONValue start = agentStart();
    transport->close();
    EXPECT_EQ(*start.member("opens")->member("AGENTS.md"), JSONValue(ENOENT));
    EXPECT_EQ(agentFolder(), before);
}

TEST_F(AgentSandboxTest, NoAgentOutlivesAKilledApplication) {
    writeScenario(JSONValue::Object{{"ignoreTerm", true}});
    const std::string workspace = NativeCodexFactory::workspace(environment);
    const pid_t application = ::fork();
    if (application == 0) {
        // The application: starts the agent, then waits to be killed.
        auto transport = NativeCodexFactory::transport(FAKE_CODEX, CodexIsolation::arguments({}, {}), workspace,
                                                       environment);
        for (;;) ::pause();
    }
    agentStart();
    const auto logs = agentLogs();
    ASSERT_EQ(logs.size(), 1u);
    std::string pid;
    for (const auto& entry : std::filesystem::directory_iterator(home + "/.fake-codex")) {
        pid = entry.path().stem().string();
    }
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(std::filesystem::exists("/proc/" + pid));
    ::kill(application, SIGKILL);
    int status = 0;
    ::waitpid(application, &status, 0);
    EXPECT_TRUE(processGone(pid)) << "the agent " << pid << " still runs";
    std::filesystem::remove_all(workspace);
}
