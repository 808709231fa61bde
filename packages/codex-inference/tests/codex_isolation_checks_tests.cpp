// The two read-backs of the agent's configuration: the discovery check on
// the "config/read" result alone, and the full validation of the
// configuration, skills and MCP servers. Each row changes one thing in
// replies that pass both.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "codex_inference/codex_isolation.hpp"
#include "codex_inference/inference_error.hpp"

using namespace codex_inference;

namespace {

// The features an isolated agent must report switched off, written out
// here on their own rather than taken from the production table, so that a
// name dropped from that table fails the row of its own below.
const char* const kFeatures[] = {
    "apps",
    "plugins",
    "remote_plugin",
    "skill_search",
    "skill_mcp_dependency_install",
    "memories",
    "hooks",
    "shell_tool",
    "unified_exec",
    "shell_snapshot",
    "multi_agent",
    "code_mode",
    "code_mode_host",
    "browser_use",
    "computer_use",
    "image_generation",
    "view_image",
    "workspace_dependencies",
    "chronicle",
    "goals",
    "sleep_tool",
    "tool_suggest",
    "unbounded_connection_retries",
};

// The three results that the checks read, with shortcuts to the parts that rows change. Each
// shortcut returns a reference into the stored JSON, so an assignment or erase through it alters
// the reply itself. The shortcuts follow their path without testing it, so they may be called only
// while the reply still has the shape isolatedReplies() gave it. A row that replaces a whole reply
// assigns the field instead.
struct Replies {
    JSONValue config;
    JSONValue skills;
    JSONValue mcp;

    // The result of "config/read" wraps the configuration in a member that is itself named
    // "config", so two steps lead to it: the field, then the member.
    JSONValue::Object& configuration() { return *config.objectValue()->at("config").objectValue(); }
    JSONValue::Object& features() { return *configuration().at("features").objectValue(); }
    JSONValue::Object& server() { return *configuration().at("mcp_servers").objectValue()->at("docs").objectValue(); }
    // Takes the first element of "data", so the array must still hold one. Rows that empty or
    // replace "data" go through the skills field and leave this shortcut alone.
    JSONValue::Object& skillEntry() { return *skills.objectValue()->at("data").arrayValue()->front().objectValue(); }
    JSONValue::Object& skill() { return *skillEntry().at("skills").arrayValue()->front().objectValue(); }
    JSONValue::Object& mcpEntry() { return *mcp.objectValue()->at("data").arrayValue()->front().objectValue(); }
};

// What an isolated agent reports: one disabled server "docs" with nothing
// on offer, one disabled skill.
Replies isolatedReplies() {
    // These two features are on in replies that must pass. "skip_host_skill_discovery" has to be
    // true, which only the full validation tests, while "undocumented_extra" stands for a feature
    // outside kFeatures: being switched on, it must not fail either check.
    JSONValue::Object features{{"skip_host_skill_discovery", true}, {"undocumented_extra", true}};
    // Adds the 23 names as false next to the two above, which makes 25 members. emplace() leaves
    // an existing key as it is, so a name listed both here and above would keep its value true.
    for (const char* name : kFeatures) features.emplace(name, false);
    // Holds a value that passes for each setting under test. The empty "developer_instructions"
    // and the zero "project_doc_max_bytes" have to be present, because rows below show that
    // leaving either out fails the full validation. The backend comes from kBackendEndpoint, so
    // this reply follows the production constant when that changes.
    JSONValue::Object configuration{
        {"model_provider", "openai"},
        {"openai_base_url", kBackendEndpoint},
        {"forced_login_method", "chatgpt"},
        {"web_search", "disabled"},
        {"project_doc_max_bytes", 0},
        {"developer_instructions", ""},
        {"model_reasoning_effort", "low"},
        {"features", std::move(features)},
        {"mcp_servers", JSONValue::Object{{"docs", JSONValue::Object{{"command", "docs-mcp"}, {"enabled", false}}}}},
    };
    // The parts must agree with each other: the MCP report is named "docs" like the one configured
    // server, since a report under a name that is not configured fails the validation. The null
    // "nextCursor" says that no further page follows.
    return Replies{
        JSONValue::Object{{"config", std::move(configuration)}},
        JSONValue::Object{
            {"data", JSONValue::Array{JSONValue::Object{
                         {"cwd", "/tmp/w"},
                         {"skills", JSONValue::Array{JSONValue::Object{{"path", "/s/SKILL.md"}, {"enabled", false}}}},
                         {"errors", JSONValue::Array{}},
                     }}}},
        JSONValue::Object{{"data", JSONValue::Array{JSONValue::Object{{"name", "docs"},
                                                                      {"tools", JSONValue::Object{}},
                                                                      {"resources", JSONValue::Array{}},
                                                                      {"resourceTemplates", JSONValue::Array{}}}}},
                          {"nextCursor", nullptr}},
    };
}

// Turns the outcome of the check into a bool that a row can compare. Only InferenceError counts as
// a refusal; an exception of another type leaves this function and fails the test, so a crash in
// JSON access can't pass for an expected false.
bool passesDiscovery(const Replies& replies) {
    try {
        CodexIsolation::checkDiscovery(replies.config);
    } catch (const InferenceError& error) {
        // Tested here so that each row expecting false also demands the right kind of error.
        // EXPECT_EQ doesn't stop the function, so a wrong kind is recorded and the row still gets
        // its false.
        EXPECT_EQ(error.kind(), InferenceError::Kind::unsafeConfiguration);
        return false;
    }
    return true;
}

// Does the same for the full validation, which needs all three replies. It is run on its own and
// not after passesDiscovery(), so a row shows whether validate() by itself refuses a configuration
// that the discovery check refuses too.
bool passesValidation(const Replies& replies) {
    try {
        CodexIsolation::validate(replies.config, replies.skills, replies.mcp);
    } catch (const InferenceError& error) {
        EXPECT_EQ(error.kind(), InferenceError::Kind::unsafeConfiguration);
        return false;
    }
    return true;
}

// One case of a table: a change to passing replies and the result expected from each check. The
// name is a bare pointer, so its text must live until check() has returned. Literals do; names
// built at run time need an owner, as in EachFeatureIsRequiredOff.
struct Row {
    const char* name;
    std::function<void(Replies&)> change;
    bool discovery;   // whether the discovery check passes
    bool validation;  // whether the full validation passes
};

// Runs both checks on every row. The replies are built anew each time, so a change never reaches
// the next row and the order of the rows doesn't matter.
void check(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        // Adds the row's name to failures reported until the end of this pass, including those
        // raised inside the two helpers. Without it a failure would give only a line that all rows
        // share.
        SCOPED_TRACE(row.name);
        Replies replies = isolatedReplies();
        row.change(replies);
        // Both comparisons are EXPECT, so a wrong discovery result doesn't hide the validation
        // result of the same row or the rows after it.
        EXPECT_EQ(passesDiscovery(replies), row.discovery);
        EXPECT_EQ(passesValidation(replies), row.validation);
    }
}

}  // namespace

// The tables rest on this test: if the unchanged replies failed, the rows that expect false would
// hold whatever they change and prove nothing.
TEST(CodexIsolationChecksTest, IsolatedRepliesPassBoth) {
    const Replies replies = isolatedReplies();
    EXPECT_TRUE(passesDiscovery(replies));
    EXPECT_TRUE(passesValidation(replies));
}

// The discovery check's five conditions; each fails the full validation too.
TEST(CodexIsolationChecksTest, TheDiscoveryCheck) {
    // All rows but "no servers at all" expect both checks to fail. The http row builds its address
    // by cutting five characters: with an endpoint that starts with "https", substr(5) leaves
    // "://" and the rest, and "http" goes in front. That row and the one with the added slash show
    // that the backend must match exactly, not merely name the same host.
    check({
        // 1. a non-empty object whose "config" is an object
        {"result not an object", [](Replies& r) { r.config = JSONValue::Array{}; }, false, false},
        {"empty result", [](Replies& r) { r.config = JSONValue::Object{}; }, false, false},
        {"no config",
         [](Replies& r) {
             // Not empty, unlike the row before, so it is the absent "config" member that must be
             // noticed.
             r.config = JSONValue::Object{{"other", 1}};
         },
         false, false},
        {"config not an object",
         [](Replies& r) {
             r.config = JSONValue::Object{{"config", "x"}};
         },
         false, false},
        {"empty config",
         [](Replies& r) {
             r.config = JSONValue::Object{{"config", JSONValue::Object{}}};
         },
         false, false},
        // 2. the backend
        {"another backend", [](Replies& r) { r.configuration()["openai_base_url"] = "https://api.example.com/v1"; },
         false, false},
        {"the backend over http",
         [](Replies& r) { r.configuration()["openai_base_url"] = "http" + std::string(kBackendEndpoint).substr(5); },
         false, false},
        {"the backend with a slash",
         [](Replies& r) { r.configuration()["openai_base_url"] = std::string(kBackendEndpoint) + "/"; }, false, false},
        {"no backend", [](Replies& r) { r.configuration().erase("openai_base_url"); }, false, false},
        // 3. the model provider
        {"another provider", [](Replies& r) { r.configuration()["model_provider"] = "ollama"; }, false, false},
        {"no provider", [](Replies& r) { r.configuration().erase("model_provider"); }, false, false},
        // 4. the MCP servers
        {"no mcp_servers", [](Replies& r) { r.configuration().erase("mcp_servers"); }, false, false},
        {"mcp_servers not an object", [](Replies& r) { r.configuration()["mcp_servers"] = JSONValue::Array{}; }, false,
         false},
        {"a server without enabled", [](Replies& r) { r.server().erase("enabled"); }, false, false},
        {"an enabled server", [](Replies& r) { r.server()["enabled"] = true; }, false, false},
        {"enabled as text", [](Replies& r) { r.server()["enabled"] = "false"; }, false, false},
        {"an empty server",
         [](Replies& r) {
             // Here "command" is gone as well as "enabled". A server without any members must not
             // count as switched off.
             r.configuration()["mcp_servers"] = JSONValue::Object{{"docs", JSONValue::Object{}}};
         },
         false, false},
        {"a server that is no object",
         [](Replies& r) {
             // The server's own value is false, which is not the same as an object whose "enabled"
             // is false, and it is refused.
             r.configuration()["mcp_servers"] = JSONValue::Object{{"docs", false}};
         },
         false, false},
        {"no servers at all",
         [](Replies& r) {
             // An empty object passes where an absent "mcp_servers" fails: the agent has to state
             // that it has no servers.
             r.configuration()["mcp_servers"] = JSONValue::Object{};
             // The report on "docs" has to go together with its configuration. If it stayed, the
             // full validation would fail as in the row "a report while no server is configured".
             // The new reply has no "nextCursor", which is allowed.
             r.mcp = JSONValue::Object{{"data", JSONValue::Array{}}};
         },
         true, true},
        // 5. the features
        {"a feature missing", [](Replies& r) { r.features().erase("shell_tool"); }, false, false},
        {"the last feature missing", [](Replies& r) { r.features().erase("unbounded_connection_retries"); }, false,
         false},
        {"a feature on", [](Replies& r) { r.features()["apps"] = true; }, false, false},
        {"a feature off as text", [](Replies& r) { r.features()["hooks"] = "false"; }, false, false},
        {"empty features", [](Replies& r) { r.configuration()["features"] = JSONValue::Object{}; }, false, false},
        {"no features", [](Replies& r) { r.configuration().erase("features"); }, false, false},
    });
}

// Every one of the 23 features, missing or switched on, fails both checks.
TEST(CodexIsolationChecksTest, EachFeatureIsRequiredOff) {
    // Owns the text that the rows' names point to. A deque keeps its elements in place when it
    // grows at the end. A vector could move them, and a short label such as "apps on", often
    // stored inside the string object itself, would leave its pointer dangling.
    std::deque<std::string> labels;
    std::vector<Row> rows;
    for (const char* name : kFeatures) {
        const char* missing = labels.emplace_back(std::string(name) + " missing").c_str();
        const char* on = labels.emplace_back(std::string(name) + " on").c_str();
        // The lambda copies the pointer, not the loop variable's address, so it stays valid after
        // the loop; the text it points to is a literal from kFeatures.
        rows.push_back({missing, [name](Replies& r) { r.features().erase(name); }, false, false});
        rows.push_back({on, [name](Replies& r) { r.features()[name] = true; }, false, false});
    }
    // 23 features with two rows each give 46 rows. labels is still in scope here, so the names can
    // be read.
    check(rows);
}

// The conditions that only the full validation tests, in its order; the
// discovery check lets each of these through.
TEST(CodexIsolationChecksTest, TheFullValidation) {
    // Every row expects discovery to pass, and four pass the validation too: negative zero, which
    // equals 0 as a number, empty MCP data, an absent "nextCursor", and a skills entry with two
    // empty lists. They mark the limits of the rules next to them: 0 is accepted as a number but
    // not as the text "0" or as false.
    check({
        // 4. login method
        {"another login method", [](Replies& r) { r.configuration()["forced_login_method"] = "api"; }, true, false},
        {"no login method", [](Replies& r) { r.configuration().erase("forced_login_method"); }, true, false},
        // 5. web search
        {"web search live", [](Replies& r) { r.configuration()["web_search"] = "live"; }, true, false},
        {"no web search", [](Replies& r) { r.configuration().erase("web_search"); }, true, false},
        // 6. project instructions
        {"project_doc_max_bytes as text", [](Replies& r) { r.configuration()["project_doc_max_bytes"] = "0"; }, true,
         false},
        {"project_doc_max_bytes negative zero", [](Replies& r) { r.configuration()["project_doc_max_bytes"] = -0.0; },
         true, true},
        {"project_doc_max_bytes one", [](Replies& r) { r.configuration()["project_doc_max_bytes"] = 1; }, true, false},
        {"project_doc_max_bytes false", [](Replies& r) { r.configuration()["project_doc_max_bytes"] = false; }, true,
         false},
        {"no project_doc_max_bytes", [](Replies& r) { r.configuration().erase("project_doc_max_bytes"); }, true, false},
        // 7. developer instructions
        {"developer instructions", [](Replies& r) { r.configuration()["developer_instructions"] = " "; }, true, false},
        {"null developer instructions", [](Replies& r) { r.configuration()["developer_instructions"] = nullptr; }, true,
         false},
        {"no developer instructions", [](Replies& r) { r.configuration().erase("developer_instructions"); }, true,
         false},
        // 9. host skill discovery
        {"host skill discovery on", [](Replies& r) { r.features()["skip_host_skill_discovery"] = false; }, true, false},
        {"no skip_host_skill_discovery", [](Replies& r) { r.features().erase("skip_host_skill_discovery"); }, true,
         false},
        // 11. the skills reply
        {"skills not an object", [](Replies& r) { r.skills = JSONValue::Array{}; }, true, false},
        {"empty skills reply", [](Replies& r) { r.skills = JSONValue::Object{}; }, true, false},
        {"skills data empty",
         [](Replies& r) {
             // No entry at all is refused here, although empty "data" in the MCP reply passes: the
             // agent must have answered for a folder before its skills count as off.
             r.skills = JSONValue::Object{{"data", JSONValue::Array{}}};
         },
         true, false},
        {"skills data not an array",
         [](Replies& r) {
             r.skills = JSONValue::Object{{"data", JSONValue::Object{}}};
         },
         true, false},
        // 12. the MCP reply
        {"empty MCP reply", [](Replies& r) { r.mcp = JSONValue::Object{}; }, true, false},
        {"MCP data not an array",
         [](Replies& r) {
             r.mcp = JSONValue::Object{{"data", JSONValue::Object{}}};
         },
         true, false},
        {"MCP data empty", [](Replies& r) { r.mcp.objectValue()->at("data") = JSONValue::Array{}; }, true, true},
        {"no nextCursor", [](Replies& r) { r.mcp.objectValue()->erase("nextCursor"); }, true, true},
        {"a nextCursor with empty data",
         [](Replies& r) {
             // A cursor means that more servers follow, so the reply fails even though this page
             // is empty. Null and absent pass, while the empty text and the number 0 in the next
             // two rows don't.
             r.mcp = JSONValue::Object{{"data", JSONValue::Array{}}, {"nextCursor", "abc"}};
         },
         true, false},
        {"an empty nextCursor", [](Replies& r) { r.mcp.objectValue()->at("nextCursor") = ""; }, true, false},
        {"a numeric nextCursor", [](Replies& r) { r.mcp.objectValue()->at("nextCursor") = 0; }, true, false},
        // 13. each skills entry and skill
        {"an entry without skills or errors",
         [](Replies& r) {
             // An entry may have nothing to report as long as both lists are there; the rows below
             // that erase one of them fail. "errors" is empty from the start, so the real change
             // is the removal of the disabled skill.
             r.skillEntry().at("skills") = JSONValue::Array{};
             r.skillEntry().at("errors") = JSONValue::Array{};
         },
         true, true},
        {"an empty entry",
         [](Replies& r) { r.skills.objectValue()->at("data") = JSONValue::Array{JSONValue::Object{}}; }, true, false},
        {"an entry that is no object",
         [](Replies& r) { r.skills.objectValue()->at("data") = JSONValue::Array{"entry"}; }, true, false},
        {"an entry without skills", [](Replies& r) { r.skillEntry().erase("skills"); }, true, false},
        {"an entry without errors", [](Replies& r) { r.skillEntry().erase("errors"); }, true, false},
        {"an entry with an error",
         [](Replies& r) {
             // One error is enough to fail, even though the skill listed beside it is still
             // disabled.
             r.skillEntry().at("errors") = JSONValue::Array{JSONValue::Object{{"message", "bad"}}};
         },
         true, false},
        {"errors not an array", [](Replies& r) { r.skillEntry().at("errors") = JSONValue::Object{}; }, true, false},
        {"an enabled skill", [](Replies& r) { r.skill()["enabled"] = true; }, true, false},
        {"a skill without enabled", [](Replies& r) { r.skill().erase("enabled"); }, true, false},
        {"an empty skill", [](Replies& r) { r.skillEntry().at("skills") = JSONValue::Array{JSONValue::Object{}}; },
         true, false},
        // 14. each MCP server reported
        {"an empty server report",
         [](Replies& r) { r.mcp.objectValue()->at("data") = JSONValue::Array{JSONValue::Object{}}; }, true, false},
        {"a report without name", [](Replies& r) { r.mcpEntry().erase("name"); }, true, false},
        {"a report of an unknown server", [](Replies& r) { r.mcpEntry().at("name") = "files"; }, true, false},
        {"a report while no server is configured",
         [](Replies& r) { r.configuration()["mcp_servers"] = JSONValue::Object{}; }, true, false},
        {"one tool",
         [](Replies& r) {
             // "docs" is still disabled in the configuration, yet one tool in its report fails the
             // validation: what the server offers counts, not just its switch. "tools" is an
             // object keyed by name, unlike the two resource lists, so an empty array in its place
             // fails as well.
             r.mcpEntry().at("tools") = JSONValue::Object{{"search", JSONValue::Object{}}};
         },
         true, false},
        {"one resource", [](Replies& r) { r.mcpEntry().at("resources") = JSONValue::Array{JSONValue::Object{}}; }, true,
         false},
        {"one resource template",
         [](Replies& r) { r.mcpEntry().at("resourceTemplates") = JSONValue::Array{JSONValue::Object{}}; }, true, false},
        {"tools as an array", [](Replies& r) { r.mcpEntry().at("tools") = JSONValue::Array{}; }, true, false},
        {"no tools", [](Replies& r) { r.mcpEntry().erase("tools"); }, true, false},
        {"no resources", [](Replies& r) { r.mcpEntry().erase("resources"); }, true, false},
        {"no resource templates", [](Replies& r) { r.mcpEntry().erase("resourceTemplates"); }, true, false},
    });
}
