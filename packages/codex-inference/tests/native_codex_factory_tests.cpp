// The real factory with the fake agent: the pin before every start, the
// user's configuration file, the discovery process, and the workspaces,
// which never outlive a call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_home.hpp"
#include "analysis_sample.hpp"
#include "codex_inference/analysis_schema.hpp"
#include "codex_inference/codex_app_server_adapter.hpp"
#include "json_printing.hpp"

using namespace codex_inference;
using namespace codex_inference::testing;
using Kind = InferenceError::Kind;

namespace {

class NativeCodexFactoryTest : public AgentHomeTest {
protected:
    // The binary's path is copied into the lambda, but the environment is read through the fixture
    // when the lambda runs. Changes made to it before then take effect, and the adapter must not
    // outlive the fixture.
    CodexAppServerAdapter adapterFor(std::string binary = FAKE_CODEX) {
        return CodexAppServerAdapter([this, binary](std::stop_token stop) {
            return NativeCodexFactory::prepare(binary, std::move(stop), environment);
        });
    }
};

// Gives the user one MCP server and one skill by default, so that the isolation has something to
// switch off. A case may replace either through extra; the answer is always the sample.
JSONValue userScenario(JSONValue::Object extra = {}) {
    extra.insert_or_assign("answer", sampleAnswer());
    extra.try_emplace("config", JSONValue::Object{{"mcp_servers",
                                                   JSONValue::Object{{"docs", JSONValue::Object{{"command", "d"}}}}}});
    extra.try_emplace("skills", JSONValue::Array{JSONValue::Object{{"name", "s"}, {"path", "/skills/a/SKILL.md"}}});
    return extra;
}

}  // namespace

TEST_F(NativeCodexFactoryTest, AnAnalysisRunsADiscoveryThenTheIsolatedAgentAndLeavesNoWorkspace) {
    VZ_REQUIRE_SANDBOX();
    // The server is named twice: this file is what the factory reads by itself, and the scenario's
    // config is what the agent reports.
    support::testing::writeFile(home + "/.codex/config.toml", "[mcp_servers.docs]\ncommand = \"d\"\n");
    writeScenario(userScenario());
    auto adapter = adapterFor();
    const InvoiceAnalysis analysis = adapter.analyze(sampleRequest(), {});
    EXPECT_EQ(analysis, AnalysisSchema::decode(sampleAnswer(), sampleRequest()));

    const auto logs = agentLogs();
    // Asserted because both logs are indexed below: one process for the discovery, one for the
    // analysis.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(clientOf(logs[0]), "vaderuzuze_metadata");
    // The discovery asks only what is configured and ends there; it opens no thread and never sees
    // the document.
    EXPECT_EQ(methodsOf(logs[0]), (std::vector<std::string>{"initialize", "initialized", "config/read", "skills/list"}));
    EXPECT_EQ(clientOf(logs[1]), "vaderuzuze_invoice_adapter");
    EXPECT_EQ(methodsOf(logs[1]),
              (std::vector<std::string>{"initialize", "initialized", "config/read", "skills/list",
                                        "mcpServerStatus/list", "account/read", "account/rateLimits/read",
                                        "thread/start", "account/read", "account/rateLimits/read", "turn/start"}));
    int id = 0;
    // Not every log line is a message: the first records how the process was started. Ids begin at
    // 1 again in this second process and reach 10 as in a run without discovery.
    for (const auto& line : logs[1]) {
        const auto* message = line.member("received");
        if (message && message->member("id")) {
            EXPECT_EQ(*message->member("id"), JSONValue(++id));
        }
    }
    EXPECT_EQ(id, 10);

    const JSONValue& start = logs[1].front();
    // The exact number shows that the agent gets a small chosen environment and not the whole of
    // the caller's.
    EXPECT_EQ(start.member("environment")->objectValue()->size(), 4u) << encodeJSON(*start.member("environment"));
    // Only standard input, output and error are open. The descriptor that hands the executable to
    // the sandbox, number 3 in the last test, must not reach the agent.
    EXPECT_EQ(*start.member("descriptors"), JSONValue(JSONValue::Array{0, 1, 2}));
    // The analysis process disables the user's server and the skill that
    // the discovery found.
    const std::string argv = encodeJSON(*start.member("argv"));
    EXPECT_NE(argv.find("mcp_servers.docs.enabled=false"), std::string::npos);
    EXPECT_NE(argv.find("/skills/a/SKILL.md"), std::string::npos);
    // The comparison sits behind a condition and would pass silently without a turn/start, but the
    // list of methods above has already required one.
    for (const auto& line : logs[1]) {
        const auto* message = line.member("received");
        const auto* method = message ? message->member("method") : nullptr;
        if (method && *method == JSONValue("turn/start")) {
            EXPECT_EQ(*message->member("params")->member("input")->arrayValue()->front().member("text"),
                      JSONValue(AppServerInferenceEngine::turnInput(sampleRequest())));
        }
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(NativeCodexFactoryTest, NoWorkspaceOutlivesAFailedCall) {
    VZ_REQUIRE_SANDBOX();
    const JSONValue skillsErrors = JSONValue::Array{JSONValue::Object{{"message", "bad skill"}}};
    struct Case {
        const char* name;
        JSONValue scenario;
        // Empty stands for the ordinary table with the server docs, filled in by the loop.
        std::string config;
        Kind expected;
    };
    // The cases cover both processes. An exit on skills/list already ends the discovery, which
    // sends that request last, while an exit on thread/start can only hit the analysis. Replies
    // that leave the skills or servers in doubt are refused, since something that is not known for
    // certain cannot be switched off.
    const Case cases[] = {
        {"wrong model echo", userScenario({{"threadEcho", JSONValue::Object{{"model", "x"}}}}), "", Kind::unsafeConfiguration},
        {"API key account", userScenario({{"account", JSONValue::Object{{"type", "apiKey"}}}}), "",
         Kind::authenticationRequired},
        {"no completion", userScenario({{"silentTurn", true}}), "", Kind::outcomeUnknown},
        {"agent exits at the thread", userScenario({{"exitOn", "thread/start"}}), "", Kind::transportLost},
        {"skills reply without data", userScenario({{"replies", JSONValue::Object{{"skills/list",
             JSONValue::Object{{"result", JSONValue::Object{{"data", JSONValue::Array{}}}}}}}}}), "",
         Kind::unsafeConfiguration},
        {"skills reply with errors", userScenario({{"skillErrors", skillsErrors}}), "", Kind::unsafeConfiguration},
        {"relative skill path",
         userScenario({{"skills", JSONValue::Array{JSONValue::Object{{"path", "skills/a/SKILL.md"}}}}}), "",
         Kind::unsafeConfiguration},
        {"MCP override not honoured", userScenario({{"ignoreOverrides", JSONValue::Array{"mcp_servers.docs.enabled"}}}),
         "[mcp_servers.docs]\n", Kind::unsafeConfiguration},
        {"discovery agent exits", userScenario({{"exitOn", "skills/list"}}), "", Kind::transportLost},
        {"dotted MCP key in the configuration", userScenario(), "mcp_servers.docs.command = 'x'\n",
         Kind::unsafeConfiguration},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The fake agent leaves this folder behind when it runs; removing it keeps one case's
        // traces out of the next.
        std::filesystem::remove_all(home + "/.fake-codex");
        writeScenario(testCase.scenario);
        support::testing::writeFile(home + "/.codex/config.toml",
                                    testCase.config.empty() ? "[mcp_servers.docs]\n" : testCase.config);
        auto adapter = adapterFor();
        EXPECT_EQ(failureOf([&] { adapter.analyze(sampleRequest(), {}); }), testCase.expected);
        // Compared with an empty list rather than tested for emptiness, so a failure names the
        // workspaces that stayed.
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        // Every agent process has gone with its workspace.
        EXPECT_TRUE(processesOfHomeGone());
    }
}

TEST_F(NativeCodexFactoryTest, OnlyThePinnedExecutableEverStarts) {
    VZ_REQUIRE_SANDBOX();
    writeScenario(userScenario());
    support::testing::writeFile(home + "/.codex/config.toml", "[mcp_servers.docs]\n");
    const std::string changed = root_ / "codex-changed";
    std::filesystem::copy_file(FAKE_CODEX, changed);
    {
        // Flips the lowest bit of the byte at offset 100. Length and permissions stay the same, so
        // only a check of the content can notice. A file stream has one position for reading and
        // writing, hence the second seek back after the read. The block closes the file, so the
        // change is on disk before the file is used.
        std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(100);
        char byte = 0;
        file.seekg(100);
        file.get(byte);
        file.seekp(100);
        file.put(static_cast<char>(byte ^ 1));
    }
    const std::string plain = root_ / "codex-plain";
    std::filesystem::copy_file(FAKE_CODEX, plain);
    // Here the content is right and only the right to execute is taken away.
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_EQ(failureOf([&] { NativeCodexFactory::prepare(changed, {}, environment); }), Kind::unsupportedBinary);
    EXPECT_EQ(failureOf([&] { NativeCodexFactory::prepare(plain, {}, environment); }), Kind::unsupportedBinary);
    EXPECT_EQ(failureOf([&] { NativeCodexFactory::prepare(root_ / "missing", {}, environment); }),
              Kind::unsupportedBinary);
    // The folder would exist had any fake agent run, so its absence shows that each refusal came
    // before a start.
    EXPECT_FALSE(std::filesystem::exists(home + "/.fake-codex"));

    // Replaced after the engine was prepared: its own start refuses it.
    const std::string swapped = root_ / "codex-swapped";
    std::filesystem::copy_file(FAKE_CODEX, swapped);
    // Preparing succeeds and runs the discovery, which creates the agent's folder. It is removed
    // on the next line so that its absence at the end speaks for the analysis alone.
    auto engine = NativeCodexFactory::prepare(swapped, {}, environment);
    std::filesystem::remove_all(home + "/.fake-codex");
    // Replaced as an update would: a new file renamed over the old one
    // (the sandboxed discovery agent may still be ending and hold the old).
    std::filesystem::copy_file(changed, root_ / "codex-update");
    std::filesystem::rename(root_ / "codex-update", swapped);
    // The check made while preparing is not relied on later: the same path now leads to other
    // content, and the engine finds that out at its own start.
    EXPECT_EQ(failureOf([&] { engine->analyze(sampleRequest()); }), Kind::unsupportedBinary);
    EXPECT_FALSE(std::filesystem::exists(home + "/.fake-codex"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(NativeCodexFactoryTest, TheConfigurationFileNamesOnlyPlainMCPServerTables) {
    struct Case {
        const char* name;
        std::string text;
        // The refusals matter as much as the lists: a server that was overlooked would not be
        // among those the analysis switches off.
        std::optional<std::vector<std::string>> identifiers;  // nothing: refused
    };
    // A sub-table does not add its server a second time, and the result is sorted whatever the
    // order in the file. Forms of mcp_servers other than a plain table header are refused instead
    // of interpreted, even an empty inline table. A longer name such as mcp_servers_list is a
    // different table and does not count.
    const Case cases[] = {
        {"a table and its sub-table", "[mcp_servers.docs]\ncommand = 'd'\n[mcp_servers.docs.env]\nA = '1'\n",
         std::vector<std::string>{"docs"}},
        {"sorted", "[mcp_servers.zeta]\n[mcp_servers.alpha-1]\n[mcp_servers.m_2]\n",
         std::vector<std::string>{"alpha-1", "m_2", "zeta"}},
        {"indented header counts, commented one not", "  \t[mcp_servers.docs]\n# [mcp_servers.hidden]\n",
         std::vector<std::string>{"docs"}},
        {"other tables and arrays of tables", "[profiles.x]\n[[mcp_servers_list]]\nmodel = 'm'\n",
         std::vector<std::string>{}},
        {"CR LF line ends", "[mcp_servers.docs]\r\ncommand = 'd'\r\n[mcp_servers.files]\r\n",
         std::vector<std::string>{"docs", "files"}},
        {"dotted key", "mcp_servers.docs.command = 'x'\n", std::nullopt},
        {"inline table", "mcp_servers = {}\n", std::nullopt},
        {"bare table", "[mcp_servers]\n", std::nullopt},
        {"identifier with a blank", "[mcp_servers.my server]\n", std::nullopt},
        {"quoted identifier", "[mcp_servers.\"docs\"]\n", std::nullopt},
        {"header without its end", "[mcp_servers.docs\n", std::nullopt},
    };
    const std::string path = home + "/.codex/config.toml";
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        support::testing::writeFile(path, testCase.text);
        std::optional<std::vector<std::string>> identifiers;
        // The list is assigned inside the lambda and stays empty if the call throws, so a wrongly
        // refused text fails the comparison below.
        const auto failure = failureOf([&] { identifiers = NativeCodexFactory::configuredMCPIdentifiers(path); });
        if (testCase.identifiers) {
            EXPECT_EQ(identifiers, testCase.identifiers);
        } else {
            EXPECT_EQ(failure, Kind::unsafeConfiguration);
        }
    }
    // A file that does not exist means no servers and is no error.
    EXPECT_EQ(NativeCodexFactory::configuredMCPIdentifiers(home + "/.codex/absent.toml"), std::vector<std::string>{});
}

TEST_F(NativeCodexFactoryTest, AWorkspaceIsPrivateFreshAndResolved) {
    // The temporary folder is reached through a link, yet the workspace must be named by the real
    // folder, as the check of its parent shows.
    std::filesystem::create_directory_symlink(root_ / "tmp", root_ / "tmp-link");
    environment.temporaryFolder = root_ / "tmp-link";
    const std::string folder = NativeCodexFactory::workspace(environment);
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), std::filesystem::path(root_ / "tmp"));
    EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("vaderuzuze-codex-", 0), 0u);
    // The prefix "vaderuzuze-codex-" has 17 characters. What follows is a UUID of 32 hexadecimal
    // digits and 4 hyphens, 36 in all, with its letters in upper case.
    const std::string uuid = std::filesystem::path(folder).filename().string().substr(17);
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos);
    struct stat status{};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The mask keeps the set-user, set-group and sticky bits as well, so none of them may be set
    // beside the owner's full access.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // A second call with the same environment gives a new folder, so two runs never share one.
    EXPECT_NE(NativeCodexFactory::workspace(environment), folder);
}

TEST_F(NativeCodexFactoryTest, TheDefaultExecutableLiesInTheGlobalNpmPackage) {
    environment.npmRoot = "/opt/npm/lib/node_modules";
    EXPECT_EQ(NativeCodexFactory::defaultBinary(environment),
              "/opt/npm/lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/"
              "x86_64-unknown-linux-musl/bin/codex");
}

TEST_F(NativeCodexFactoryTest, TheSandboxCoversEachInstructionFileByItsResolvedPath) {
    // These are the places where instructions could lie, listed whether or not a file is there;
    // coveredPaths below keeps those that exist.
    EXPECT_EQ(NativeCodexFactory::hiddenPaths(home),
              (std::vector<std::string>{home + "/.codex/AGENTS.md", home + "/.codex/AGENTS.override.md"}));
    EXPECT_EQ(NativeCodexFactory::coveredPaths(home), std::vector<std::string>{}) << "none exists";
    support::testing::writeFile(home + "/.codex/AGENTS.md", "x");
    EXPECT_EQ(NativeCodexFactory::coveredPaths(home), std::vector<std::string>{home + "/.codex/AGENTS.md"});

    std::filesystem::create_directory(root_ / "real");
    // The configuration folder moves elsewhere and a link takes its place. Each of the two files
    // then has two names, one through the link and one direct, which makes four hidden paths.
    std::filesystem::rename(home + "/.codex", root_ / "real/codex");
    std::filesystem::create_directory_symlink(root_ / "real/codex", home + "/.codex");
    EXPECT_EQ(NativeCodexFactory::hiddenPaths(home),
              (std::vector<std::string>{home + "/.codex/AGENTS.md", home + "/.codex/AGENTS.override.md",
                                        root_ / "real/codex/AGENTS.md", root_ / "real/codex/AGENTS.override.md"}));
    // The link path is covered through its target; bubblewrap refuses a
    // destination that runs through a link.
    EXPECT_EQ(NativeCodexFactory::coveredPaths(home), std::vector<std::string>{root_ / "real/codex/AGENTS.md"});
    // A dangling link covers nothing.
    std::filesystem::create_symlink(root_ / "nowhere.md", root_ / "real/codex/AGENTS.override.md");
    EXPECT_EQ(NativeCodexFactory::coveredPaths(home), std::vector<std::string>{root_ / "real/codex/AGENTS.md"});

    // The order matters, as bubblewrap applies its mounts one after another: the whole root comes
    // first, then the denied file is laid over each covered path. The executable is bound from
    // descriptor 3, so what runs is the file that was opened and not whatever the path names by
    // then. env -u PWD drops the variable that bubblewrap sets itself.
    EXPECT_EQ(NativeCodexFactory::sandboxArguments("/a/codex", {"app-server", "--stdio"}, "/w/.denied", {"/h/x"}),
              (std::vector<std::string>{"--dev-bind", "/", "/", "--unshare-pid", "--proc", "/proc", "--cap-drop",
                                        "ALL", "--die-with-parent", "--ro-bind", "/w/.denied", "/h/x",
                                        "--ro-bind-fd", "3", "/a/codex", "--", "/usr/bin/env", "-u", "PWD",
                                        "/a/codex", "app-server", "--stdio"}));
}
