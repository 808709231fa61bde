// The agent's argument list: its exact form, the sorting of the overrides,
// the disabled MCP servers and skills, and the identifier rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codex_inference/codex_isolation.hpp"
#include "codex_inference/inference_error.hpp"

using namespace codex_inference;
using Arguments = std::vector<std::string>;

namespace {

// Written out from the override table: the 34 values after "-c", in order.
Arguments goldenValues() {
    // The first 33 values stand in byte order of their keys; skills.config comes last, after
    // web_search, outside that order. The values are spelled out so that a changed override shows
    // up as a difference here. Only the endpoint is taken from the constant, whose form has a test
    // of its own.
    return {
        R"(developer_instructions="")",
        "features.apps=false",
        "features.browser_use=false",
        "features.chronicle=false",
        "features.code_mode=false",
        "features.code_mode_host=false",
        "features.computer_use=false",
        "features.goals=false",
        "features.hooks=false",
        "features.image_generation=false",
        "features.memories=false",
        "features.multi_agent=false",
        "features.plugins=false",
        "features.remote_plugin=false",
        "features.shell_snapshot=false",
        "features.shell_tool=false",
        "features.skill_mcp_dependency_install=false",
        "features.skill_search=false",
        "features.skip_host_skill_discovery=true",
        "features.sleep_tool=false",
        "features.tool_suggest=false",
        "features.unbounded_connection_retries=false",
        "features.unified_exec=false",
        "features.view_image=false",
        "features.workspace_dependencies=false",
        R"(forced_login_method="chatgpt")",
        R"(model_provider="openai")",
        R"(model_reasoning_effort="low")",
        "openai_base_url=\"" + std::string(kBackendEndpoint) + "\"",
        R"(personality="none")",
        "project_doc_max_bytes=0",
        "skills.max_context_tokens=1",
        R"(web_search="disabled")",
        "skills.config=[]",
    };
}

// Each value takes two arguments, so n values give 2 + 2n: the 34 golden ones make 70.
Arguments withFlags(const Arguments& values) {
    Arguments list{"app-server", "--stdio"};
    for (const auto& value : values) {
        list.push_back("-c");
        list.push_back(value);
    }
    return list;
}

// True only for an unsafeConfiguration error. An InferenceError of another kind counts as not
// refused, and an exception of another type leaves the function and fails the test.
bool refused(const std::vector<std::string>& mcp) {
    try {
        CodexIsolation::arguments(mcp, {});
    } catch (const InferenceError& error) {
        return error.kind() == InferenceError::Kind::unsafeConfiguration;
    }
    return false;
}

}  // namespace

TEST(CodexIsolationArgumentsTest, TheBackendIsTheChatGPTBackendOverHTTPS) {
    const std::string_view endpoint = kBackendEndpoint;
    ASSERT_TRUE(endpoint.starts_with("https://"));
    const std::string_view rest = endpoint.substr(8);
    const std::size_t slash = rest.find('/');
    ASSERT_NE(slash, std::string_view::npos);
    EXPECT_GT(slash, 0u);
    // Compares everything from the first slash on, so a trailing slash or a query would fail as
    // well.
    EXPECT_EQ(rest.substr(slash), "/backend-api/codex");
}

TEST(CodexIsolationArgumentsTest, WithoutServersOrSkillsTheListIsTheGolden70) {
    const Arguments list = CodexIsolation::arguments({}, {});
    EXPECT_EQ(list.size(), 70u);
    EXPECT_EQ(list, withFlags(goldenValues()));
}

// "mcp_servers" sorts after "forced_login_method" (f before m) and before "model_provider" (mc
// before mo), hence the place in the middle of the list.
TEST(CodexIsolationArgumentsTest, ADisabledServerTakesItsPlaceInKeyOrder) {
    Arguments values = goldenValues();
    // After pair 26 (forced_login_method), before pair 27 (model_provider).
    values.insert(values.begin() + 26, "mcp_servers.docs.enabled=false");
    EXPECT_EQ(CodexIsolation::arguments({"docs"}, {}), withFlags(values));

    // The order given does not matter; a server named twice is one pair.
    const Arguments sorted = CodexIsolation::arguments({"a", "B", "docs_2-x", "docs"}, {});
    // Five names with "docs" twice must give the same list as the four distinct names in another
    // order.
    EXPECT_EQ(CodexIsolation::arguments({"docs", "docs_2-x", "a", "B", "docs"}, {}), sorted);
    // Byte order: "B" before "a", "docs" before "docs_2-x".
    const auto at = [&](const std::string& value) {
        // A value that is not in the list gets the list's size as its place, so it fails wherever
        // it is expected to come first.
        return std::find(sorted.begin(), sorted.end(), value) - sorted.begin();
    };
    EXPECT_LT(at("mcp_servers.B.enabled=false"), at("mcp_servers.a.enabled=false"));
    EXPECT_LT(at("mcp_servers.a.enabled=false"), at("mcp_servers.docs.enabled=false"));
    // The keys first differ after "docs", where one has "." (0x2E) and the other "_" (0x5F).
    EXPECT_LT(at("mcp_servers.docs.enabled=false"), at("mcp_servers.docs_2-x.enabled=false"));
    // Four servers add a "-c" and a value each: 70 + 8 = 78.
    EXPECT_EQ(sorted.size(), 70u + 8u);
}

TEST(CodexIsolationArgumentsTest, SkillsAreTheLastPairInTheOrderGiven) {
    const Arguments list = CodexIsolation::arguments({"docs"}, {"/b/SKILL.md", "/a/SKILL.md"});
    // One server adds two arguments to the 70. The two skills add none, since they fill the
    // skills.config pair that is there anyway. A wrong size must end the test here, before the
    // list is indexed.
    ASSERT_EQ(list.size(), 72u);
    EXPECT_EQ(list[70], "-c");
    EXPECT_EQ(list[71], R"(skills.config=[{path="/b/SKILL.md",enabled=false},{path="/a/SKILL.md",enabled=false}])");
}

TEST(CodexIsolationArgumentsTest, SkillPathsAreWrittenAsJSONStrings) {
    struct Row {
        std::string path;
        std::string written;
    };
    const std::vector<Row> rows = {
        {R"(/home/u/.codex/skills/say "hi"\now/SKILL.md)", R"("/home/u/.codex/skills/say \"hi\"\\now/SKILL.md")"},
        {"/tab\there/line\nbreak", R"("/tab\u0009here/line\u000abreak")"},
        {"/Gr\u00FC\u00DFe/\u20AC", "\"/Gr\u00FC\u00DFe/\u20AC\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // back() is the skills.config value, because that pair ends the list.
        EXPECT_EQ(CodexIsolation::arguments({}, {row.path}).back(),
                  "skills.config=[{path=" + row.written + ",enabled=false}]");
    }
    // A path JSON cannot hold cannot be switched off: the agent must not start.
    EXPECT_THROW(CodexIsolation::arguments({}, {"/bad\xFF"}), InferenceError);
}

TEST(CodexIsolationArgumentsTest, ServerIdentifiersAreLettersDigitsUnderscoresAndHyphens) {
    for (const char* accepted : {"docs", "docs_2-x", "A", "0", "-", "_"}) {
        SCOPED_TRACE(accepted);
        EXPECT_FALSE(refused({accepted}));
    }
    // The name goes unquoted into mcp_servers.NAME.enabled=false, where a dot would add a level to
    // the key and an equals sign would end it early. The rule covers the whole name, so a line
    // feed at its end counts, and letters means ASCII letters only.
    for (const char* refusedIdentifier :
         {"my server", "docs.env", "", "docs\n", "d\u00F6cs", "a/b", "a=b", "\"docs\""}) {
        SCOPED_TRACE(refusedIdentifier);
        EXPECT_TRUE(refused({refusedIdentifier}));
        // One bad identifier among good ones refuses the whole list.
        EXPECT_TRUE(refused({"docs", refusedIdentifier}));
    }
}
