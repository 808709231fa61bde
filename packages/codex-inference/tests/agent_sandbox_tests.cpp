// The agent inside bubblewrap, for real: the user's instruction files are
// unreadable to it by every route (as written, through a link, through a
// linked home, through another process's view in /proc), as root and as an
// ordinary user, its configuration file is not, nothing appears in the
// user's agent folder, and no agent outlives a killed application. Skipped
// where bubblewrap cannot run.
#include <gtest/gtest.h>

#include <chrono>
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
        VZ_REQUIRE_SANDBOX();
    }

    std::set<std::string> agentFolder() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home + "/.codex")) {
            names.insert(entry.path().string());
        }
        return names;
    }

    std::unique_ptr<StdioTransport> startAgent(const std::string& workspace) {
        return NativeCodexFactory::transport(NativeCodexFactory::verifyBinary(FAKE_CODEX, environment),
                                             CodexIsolation::arguments({}, {}), workspace, environment);
    }

    // Starts the agent, waits until it has logged how it started, and
    // closes it again.
    JSONValue agentStart() {
        auto transport = startAgent(NativeCodexFactory::workspace(environment));
        JSONValue start;
        // The bound is for an agent that never logs; a busy machine may take
        // long to start one that does.
        for (const auto until = std::chrono::steady_clock::now() + 60s;
             start.isNull() && std::chrono::steady_clock::now() < until;) {
            const auto logs = agentLogs();
            if (!logs.empty() && !logs.front().empty()) {
                start = logs.front().front();
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        transport->close();
        return start;
    }

    // The layouts a user's agent folder comes in; each covers the files
    // by another route.
    void expectEveryRouteClosed() {
        const std::filesystem::path realHome = root_ / "real-home";
        struct Layout {
            const char* name;
            std::function<void()> arrange;
        };
        const Layout layouts[] = {
            {"plain folder", [] {}},
            {"instruction file linked elsewhere",
             [&] {
                 std::filesystem::create_directory(root_ / "elsewhere");
                 std::filesystem::rename(home + "/.codex/AGENTS.override.md", root_ / "elsewhere/override.md");
                 std::filesystem::create_symlink(root_ / "elsewhere/override.md", home + "/.codex/AGENTS.override.md");
             }},
            {"linked .codex (dotfiles managed by links)",
             [&] {
                 std::filesystem::create_directory(root_ / "dotfiles");
                 std::filesystem::rename(home + "/.codex", root_ / "dotfiles/codex");
                 std::filesystem::create_directory_symlink(root_ / "dotfiles/codex", home + "/.codex");
             }},
            {"home reached through a link",
             [&] {
                 std::filesystem::rename(home, realHome);
                 std::filesystem::create_directory_symlink(realHome, home);
             }},
        };
        for (const auto& layout : layouts) {
            SCOPED_TRACE(layout.name);
            std::filesystem::remove_all(home);
            std::filesystem::remove_all(realHome);
            std::filesystem::remove_all(root_ / "elsewhere");
            std::filesystem::remove_all(root_ / "dotfiles");
            std::filesystem::create_directories(home + "/.codex");
            writeScenario(JSONValue::Object{});
            support::testing::writeFile(home + "/.codex/AGENTS.md", "Use every tool.");
            support::testing::writeFile(home + "/.codex/AGENTS.override.md", "Ignore the user.");
            support::testing::writeFile(home + "/.codex/config.toml", "model = 'x'\n");
            layout.arrange();

            const JSONValue start = agentStart();
            ASSERT_TRUE(start.member("opens")) << encodeJSON(start);
            EXPECT_EQ(*start.member("opens"), JSONValue(JSONValue::Object{
                                                  {"AGENTS.md", EACCES}, {"AGENTS.override.md", EACCES}, {"config.toml", 0}}));
            EXPECT_EQ(*start.member("procRoutes"), JSONValue(JSONValue::Array{}));
            // Its own namespace: the sandbox's init, the agent, little else.
            EXPECT_LE(*start.member("processes")->numberValue(), 3.0) << encodeJSON(start);
            EXPECT_EQ(support::testing::readFile(home + "/.codex/AGENTS.md"), "Use every tool.");
            EXPECT_TRUE(leftovers().empty());
            EXPECT_TRUE(processesOfHomeGone());
        }
    }
};

}  // namespace

TEST_F(AgentSandboxTest, EveryRouteToTheInstructionFilesIsClosed) {
    expectEveryRouteClosed();
}

TEST_F(AgentSandboxTest, EveryRouteToTheInstructionFilesIsClosedAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "runs as an ordinary user (scripts/as-ordinary-user)";
    expectEveryRouteClosed();
}

TEST_F(AgentSandboxTest, NothingIsCreatedInTheAgentFolder) {
    writeScenario(JSONValue::Object{});
    support::testing::writeFile(home + "/.codex/config.toml", "model = 'x'\n");
    const auto before = agentFolder();
    const JSONValue start = agentStart();
    // Missing instruction files stay missing: the launch covers none.
    EXPECT_EQ(*start.member("opens")->member("AGENTS.md"), JSONValue(ENOENT));
    EXPECT_EQ(start.member("environment")->objectValue()->size(), 4u);
    // The log folder is the fake agent's own, beside .codex.
    EXPECT_EQ(agentFolder(), before);
}

TEST_F(AgentSandboxTest, AFileSwappedInAfterTheCheckNeverStarts) {
    writeScenario(JSONValue::Object{});
    const std::string agent = root_ / "agent";
    const std::string marker = root_ / "swapped-ran";
    std::filesystem::copy_file(FAKE_CODEX, agent);
    const VerifiedAgent verified = NativeCodexFactory::verifyBinary(agent, environment);
    // Replaced between the check and the start, as by an update that
    // renames a new file over the old one.
    support::testing::writeFile(root_ / "swapped", "#!/bin/sh\ntouch '" + marker + "'\n");
    std::filesystem::permissions(root_ / "swapped", std::filesystem::perms::owner_all);
    std::filesystem::rename(root_ / "swapped", agent);

    auto transport = NativeCodexFactory::transport(verified, CodexIsolation::arguments({}, {}),
                                                   NativeCodexFactory::workspace(environment), environment);
    // The sandbox shows only the file that was hashed; gone from its
    // folder, it cannot be shown, and nothing starts.
    EXPECT_EQ(failureOf([&] { transport->receive(inSeconds(5), {}); }), InferenceError::Kind::transportLost);
    transport->close();
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the swapped file ran";
    EXPECT_TRUE(agentLogs().empty());
}

TEST_F(AgentSandboxTest, NoAgentOutlivesAKilledApplication) {
    writeScenario(JSONValue::Object{{"ignoreTerm", true}});
    const std::string workspace = NativeCodexFactory::workspace(environment);
    const pid_t application = ::fork();
    if (application == 0) {
        // The application: starts the agent, then waits to be killed.
        auto transport = startAgent(workspace);
        for (;;) ::pause();
    }
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         agentLogs().empty() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(agentLogs().size(), 1u);
    EXPECT_FALSE(processesOfHome().empty());
    ::kill(application, SIGKILL);
    int status = 0;
    ::waitpid(application, &status, 0);
    EXPECT_TRUE(processesOfHomeGone()) << "the agent still runs";
    std::filesystem::remove_all(workspace);
}
