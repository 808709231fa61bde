// The isolation arguments against the fake agent, which applies the
// overrides it is started with to a user configuration that has tools,
// servers and skills switched on: its replies pass the checks only when the
// arguments really switch everything off, and they fail as soon as the
// agent leaves one override out or still offers something.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codex_inference/app_server_session.hpp"
#include "codex_inference/codex_isolation.hpp"
#include "fake_agent.hpp"
#include "json_printing.hpp"

using namespace codex_inference;
using namespace codex_inference::testing;

namespace {

// The same names as the servers in userScenario(). A server missing from this list would get no
// override and stay on.
const std::vector<std::string> kServers = {"docs", "files"};
// The folder name in the second path contains double quotes, b"q", so the tests also cover a path
// that needs care when it is written into an argument.
const std::vector<std::string> kSkillPaths = {"/home/u/.codex/skills/a/SKILL.md",
                                              "/home/u/.codex/skills/b\"q\"/SKILL.md"};

// A user's own agent set-up: features, servers and skills on, instructions
// and a backend of its own.
JSONValue userScenario() {
    // Built from kSkillPaths, so the skills the agent has and those the arguments switch off are
    // the same. No "enabled" is given; the last test shows that the agent then reports them as on.
    JSONValue::Array skills;
    for (const auto& path : kSkillPaths) skills.push_back(JSONValue::Object{{"name", "skill"}, {"path", path}});
    // The settings here differ from what the checks demand, so a pass has to come from the
    // overrides. "docs" has no "enabled" at all while "files" has it set to true, which covers
    // both ways for a server to be on. "mcpServers" is separate from "config" and says what "docs"
    // offers once asked. "model" is the setting that the first test expects to find unchanged.
    return JSONValue::Object{
        {"config",
         JSONValue::Object{
             {"model", "other-model"},
             {"model_provider", "local"},
             {"openai_base_url", "https://proxy.example.com/v1"},
             {"forced_login_method", "api"},
             {"web_search", "live"},
             {"project_doc_max_bytes", 32768},
             {"developer_instructions", "Use every tool you have."},
             {"features", JSONValue::Object{{"shell_tool", true}, {"apps", true}, {"memories", true}}},
             {"mcp_servers",
              JSONValue::Object{{"docs", JSONValue::Object{{"command", "docs-mcp"}}},
                                {"files", JSONValue::Object{{"command", "files-mcp"}, {"enabled", true}}}}},
         }},
        {"mcpServers",
         JSONValue::Object{{"docs", JSONValue::Object{{"tools", JSONValue::Object{{"search", JSONValue::Object{}}}},
                                                      {"resources", JSONValue::Array{"doc://index"}}}}}},
        {"skills", std::move(skills)},
    };
}

// Only carries the results from askForConfiguration() to the checks. The other test file has a
// type of the same name; both are in unnamed namespaces, so they don't clash when linked together.
struct Replies {
    JSONValue config;
    JSONValue skills;
    JSONValue mcp;
};

// Does the handshake and then asks for the three replies in a fixed order, which the first test
// compares with the agent's log. The deadline is one point in time shared by all four calls, so
// together they get ten seconds, not ten each.
Replies askForConfiguration(AppServerSession& session, const std::string& workspace) {
    const auto deadline = inSeconds(10);
    session.call("initialize",
                 JSONValue::Object{{"clientInfo", JSONValue::Object{{"name", "vaderuzuze_test"}, {"version", "1"}}},
                                   {"capabilities", JSONValue::Object{{"experimentalApi", true}}}},
                 deadline);
    // A notification without an id. That is why "config/read" goes out with id 2, right after
    // "initialize", though it is the third message.
    session.initialized();
    Replies replies;
    replies.config = session.call("config/read", JSONValue::Object{{"includeLayers", false}}, deadline);
    // Names a single folder, the agent's workspace.
    replies.skills = session.call(
        "skills/list", JSONValue::Object{{"cwds", JSONValue::Array{workspace}}, {"forceReload", true}}, deadline);
    // Sends no cursor and asks once, so further pages are never fetched; validate() has to refuse
    // a reply that announces one.
    replies.mcp = session.call("mcpServerStatus/list", JSONValue::Object{}, deadline);
    return replies;
}

// Adds nothing to the fixture, but gives these tests a suite name of their own while keeping its
// homes and the restoring of HOME.
class FakeAgentIsolationTest : public FakeAgentTest {};

}  // namespace

TEST_F(FakeAgentIsolationTest, TheRealArgumentsIsolateTheAgentAndItsLogShowsTheSession) {
    // Kept in a variable because the same list starts the agent and is compared with its logged
    // argv at the end.
    const std::vector<std::string> arguments = CodexIsolation::arguments(kServers, kSkillPaths);
    auto agent = startAgent(userScenario(), arguments);
    // Works on the transport that agent owns. Declared after agent, it is destroyed first, so the
    // transport outlives it.
    AppServerSession session(*agent.transport);
    const Replies replies = askForConfiguration(session, agent.workspace);
    EXPECT_NO_THROW(CodexIsolation::checkDiscovery(replies.config));
    EXPECT_NO_THROW(CodexIsolation::validate(replies.config, replies.skills, replies.mcp));
    // The user's own settings that no override touches are still there.
    EXPECT_EQ(*replies.config.member("config")->member("model"), JSONValue("other-model"));

    // Every message the session sent, in order, as the agent received it.
    const auto received = agent.received(5);
    // Four requests and one notification make five. This has to be ASSERT: received() returns what
    // it has after five seconds even if that is less, and the lines below index up to 4.
    ASSERT_EQ(received.size(), 5u);
    const auto method = [&](std::size_t i) { return *received[i].member("method")->stringValue(); };
    EXPECT_EQ(method(0), "initialize");
    // Compares the whole message, so an "id" in it would fail the test.
    EXPECT_EQ(received[1], (JSONValue::Object{{"method", "initialized"}, {"params", JSONValue::Object{}}}));
    EXPECT_EQ(received[2],
              (JSONValue::Object{
                  {"id", 2}, {"method", "config/read"}, {"params", JSONValue::Object{{"includeLayers", false}}}}));
    EXPECT_EQ(method(3), "skills/list");
    EXPECT_EQ(*received[3].member("params"),
              (JSONValue::Object{{"cwds", JSONValue::Array{agent.workspace}}, {"forceReload", true}}));
    EXPECT_EQ(received[4],
              (JSONValue::Object{{"id", 4}, {"method", "mcpServerStatus/list"}, {"params", JSONValue::Object{}}}));

    // It was started with exactly these arguments, in the workspace, with
    // nothing but the four variables and its three standard streams.
    const JSONValue start = agent.start();
    // The first element of argv is the program itself, so FAKE_CODEX goes in front of the
    // arguments.
    JSONValue::Array argv{FAKE_CODEX};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(*start.member("argv"), JSONValue(argv));
    EXPECT_EQ(*start.member("cwd"), JSONValue(agent.workspace));
    EXPECT_EQ(start.member("environment")->objectValue()->size(), 4u);
    EXPECT_EQ(*start.member("descriptors"), (JSONValue::Array{0, 1, 2}));
}

// Each row breaks the isolation in one place, either in the agent or in the arguments, and states
// which check notices. Discovery reads the configuration alone, so skills, offered tools, further
// pages and the project document limit show up only in the full validation.
TEST_F(FakeAgentIsolationTest, AnyOverrideLeftOutOrAnythingStillOfferedFailsTheChecks) {
    // servers and skills are what CodexIsolation::arguments() is told to switch off, which may be
    // less than the user has; scenario changes the agent's side.
    struct Row {
        const char* name;
        std::function<void(JSONValue::Object&)> scenario;
        std::vector<std::string> servers;
        std::vector<std::string> skills;
        bool discovery;
        bool validation;
    };
    // Makes a change that tells the agent to skip one override, although the arguments still hold
    // it. The inner lambda copies key because it is called long after this one has returned.
    const auto ignoring = [](std::string key) {
        return [key](JSONValue::Object& s) { s["ignoreOverrides"] = JSONValue::Array{key}; };
    };
    const auto unchanged = [](JSONValue::Object&) {};
    // The two "not disabled" rows leave an item out of the arguments instead. With only {"files"},
    // "docs" stays on and both checks fail; with only the first skill path, the second skill stays
    // on, which discovery can't see.
    const std::vector<Row> rows = {
        {"all overrides applied", unchanged, kServers, kSkillPaths, true, true},
        {"shell tool override ignored", ignoring("features.shell_tool"), kServers, kSkillPaths, false, false},
        {"project doc override ignored", ignoring("project_doc_max_bytes"), kServers, kSkillPaths, true, false},
        {"backend override ignored", ignoring("openai_base_url"), kServers, kSkillPaths, false, false},
        {"server override ignored", ignoring("mcp_servers.docs.enabled"), kServers, kSkillPaths, false, false},
        {"skills override ignored", ignoring("skills.config"), kServers, kSkillPaths, true, false},
        {"a server not disabled", unchanged, {"files"}, kSkillPaths, false, false},
        {"a skill not disabled", unchanged, kServers, {kSkillPaths[0]}, true, false},
        {"a disabled server still offering a tool", [](JSONValue::Object& s) { s["mcpOffersWhileDisabled"] = true; },
         kServers, kSkillPaths, true, false},
        {"a next page of servers", [](JSONValue::Object& s) { s["nextCursor"] = "abc"; }, kServers, kSkillPaths, true,
         false},
        {"a skill error",
         [](JSONValue::Object& s) {
             s["skillErrors"] = JSONValue::Array{JSONValue::Object{{"message", "x"}}};
         },
         kServers, kSkillPaths, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new scenario for every row, and startAgent() gives each agent its own home, so neither
        // changes nor logs carry over.
        JSONValue scenario = userScenario();
        row.scenario(*scenario.objectValue());
        auto agent = startAgent(scenario, CodexIsolation::arguments(row.servers, row.skills));
        AppServerSession session(*agent.transport);
        const Replies replies = askForConfiguration(session, agent.workspace);
        // failureOf() gives nullopt when nothing is thrown, so a passing row expects an empty
        // optional and a failing one exactly unsafeConfiguration, not just some error.
        EXPECT_EQ(failureOf([&] { CodexIsolation::checkDiscovery(replies.config); }),
                  row.discovery ? std::nullopt : std::optional(InferenceError::Kind::unsafeConfiguration));
        EXPECT_EQ(failureOf([&] { CodexIsolation::validate(replies.config, replies.skills, replies.mcp); }),
                  row.validation ? std::nullopt : std::optional(InferenceError::Kind::unsafeConfiguration));
    }
}

// The counterpart of the first test: started with the default arguments only, the same scenario is
// refused, so it is the overrides that make it pass there.
TEST_F(FakeAgentIsolationTest, WithoutOverridesTheUsersSetUpFailsBothChecks) {
    auto agent = startAgent(userScenario());
    AppServerSession session(*agent.transport);
    const Replies replies = askForConfiguration(session, agent.workspace);
    // The agent reports the user's set-up as it is: the server offers its
    // tool and resource, the skills are on.
    const JSONValue& docs = replies.mcp.member("data")->arrayValue()->front();
    EXPECT_EQ(*docs.member("name"), JSONValue("docs"));
    EXPECT_EQ(*docs.member("tools"), (JSONValue::Object{{"search", JSONValue::Object{}}}));
    EXPECT_EQ(*docs.member("resources"), (JSONValue::Array{"doc://index"}));
    const JSONValue& skills = *replies.skills.member("data")->arrayValue()->front().member("skills");
    // Must stop here on another size, since the loop below would pass without testing anything if
    // the list were empty. Two is the number of kSkillPaths.
    ASSERT_EQ(skills.arrayValue()->size(), 2u);
    for (const auto& skill : *skills.arrayValue()) EXPECT_EQ(*skill.member("enabled"), JSONValue(true));
    EXPECT_EQ(failureOf([&] { CodexIsolation::checkDiscovery(replies.config); }),
              InferenceError::Kind::unsafeConfiguration);
    EXPECT_EQ(failureOf([&] { CodexIsolation::validate(replies.config, replies.skills, replies.mcp); }),
              InferenceError::Kind::unsafeConfiguration);
}
