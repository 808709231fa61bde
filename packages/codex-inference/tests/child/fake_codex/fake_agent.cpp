/*
 * Plays the agent's side of a request and response protocol, with answers drawn from a scenario
 * and a configuration. handle takes one message at a time: it writes scripted messages, then a
 * scripted reply or the one result computes, then the notifications a turn has queued. turnStart
 * does not write; it fills afterTurn_, which handle empties before it returns, so the order on the
 * wire is decided in handle alone. The thread and turn counters live as long as the object and
 * give each new id its number.
 */
#include "fake_agent.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>

using codex_inference::JSONValue;

namespace fake_codex {

namespace {

constexpr int kMethodNotFound = -32601;

// Gives null both for a missing member and for one that is not a string, so callers need one check
// for either.
const std::string* stringMember(const JSONValue& value, std::string_view name) {
    const auto* member = value.member(name);
    return member ? member->stringValue() : nullptr;
}

// Returns a copy, because the fallback is a parameter and a reference to it would not outlive the
// call.
JSONValue memberOr(const JSONValue& value, std::string_view name, JSONValue fallback) {
    const auto* member = value.member(name);
    return member ? *member : fallback;
}

// The sandbox the thread runs in, as the agent reports it back.
JSONValue sandboxEcho(const JSONValue& requested) {
    const auto* mode = requested.stringValue();
    // Only this mode is renamed, to {"type": "readOnly"}. Anything else is passed through as
    // requested, so a request without a sandbox is echoed as {"type": null}.
    if (mode && *mode == "read-only") return JSONValue::Object{{"type", "readOnly"}};
    return JSONValue::Object{{"type", requested}};
}

std::string workingFolder() {
    char folder[4096];
    // getcwd gives null when the path does not fit the buffer or the folder is gone; the result is
    // then an empty string.
    return ::getcwd(folder, sizeof folder) ? folder : "";
}

}  // namespace

FakeAgent::FakeAgent(Scenario scenario, JSONValue configuration, std::function<void(const JSONValue&)> write)
    : scenario_(std::move(scenario)), configuration_(std::move(configuration)), write_(std::move(write)) {}

void FakeAgent::handle(const JSONValue& message) {
    const auto* method = stringMember(message, "method");
    const auto* id = message.member("id");
    // Notifications ("initialized") and the client's answers need nothing.
    if (!method || !id) return;
    // Checked before anything is written, so the client gets neither "before" messages nor a
    // reply. _Exit ends the process without running destructors or exit handlers. With no "exitOn"
    // the value is null, which equals no method name.
    if (scenario_.value("exitOn", nullptr) == JSONValue(*method)) std::_Exit(0);
    if (scenario_.value("hangOn", nullptr) == JSONValue(*method)) return;

    writeAll(scenario_.entry("before", *method));
    // Only affects a computed answer: a scripted reply to turn/start skips result, so no turn is
    // made and there is nothing to send early.
    const bool early = *method == "turn/start" && scenario_.value("completeEarly", false) == JSONValue(true);
    if (const auto* reply = scenario_.entry("replies", *method)) {
        JSONValue scripted = *reply;
        // An id written in the script wins, which lets a scenario answer with a different id;
        // otherwise the request's own id is filled in.
        if (auto* members = scripted.objectValue()) members->try_emplace("id", *id);
        write_(scripted);
    } else {
        const auto* params = message.member("params");
        if (auto answer = result(*method, params ? *params : JSONValue(nullptr))) {
            if (early) {
                for (const auto& notification : afterTurn_) write_(notification);
                // Without this the loop after the reply would send the same notifications a second
                // time.
                afterTurn_.clear();
            }
            write_(JSONValue::Object{{"id", *id}, {"result", std::move(*answer)}});
        } else {
            write_(JSONValue::Object{
                {"id", *id},
                {"error", JSONValue::Object{{"code", kMethodNotFound}, {"message", "Method not found: " + *method}}},
            });
        }
    }
    // Only turnStart fills this queue, so for other methods the loop does nothing. It runs after
    // the response so that the client knows the turn's id before the first notification names it.
    for (const auto& notification : afterTurn_) write_(notification);
    afterTurn_.clear();
    writeAll(scenario_.entry("after", *method));
}

// The result of a request; nothing for a method the agent does not know.
std::optional<JSONValue> FakeAgent::result(const std::string& method, const JSONValue& params) {
    if (method == "initialize") return JSONValue::Object{{"userAgent", "fake-codex/1"}};
    if (method == "config/read") return configRead();
    if (method == "skills/list") return skillsList(params);
    if (method == "mcpServerStatus/list") return mcpServerStatus();
    if (method == "account/read") {
        return JSONValue::Object{
            {"account", scenario_.value("account", JSONValue::Object{{"type", "chatgpt"}, {"planType", "plus"}})},
            {"requiresOpenaiAuth", scenario_.value("requiresOpenaiAuth", true)},
        };
    }
    if (method == "account/rateLimits/read") {
        return scenario_.value("rateLimits", JSONValue::Object{{"ordinaryUsageAllowed", true}});
    }
    if (method == "thread/start") return threadStart(params);
    if (method == "turn/start") return turnStart(params);
    if (method == "turn/interrupt") return JSONValue::Object{};
    return std::nullopt;
}

JSONValue FakeAgent::configRead() const {
    return JSONValue::Object{{"config", configuration_}};
}

// A skill is enabled unless the configuration says otherwise. Entries are matched on the exact
// path text and the last one with a boolean flag wins: false followed by true for the same path
// gives true. Entries without a boolean are passed over.
bool FakeAgent::skillEnabled(const std::string& path) const {
    const auto* skills = configuration_.member("skills");
    const auto* entries = skills ? skills->member("config") : nullptr;
    if (!entries || !entries->arrayValue()) return true;
    bool enabled = true;
    for (const auto& entry : *entries->arrayValue()) {
        const auto* entryPath = stringMember(entry, "path");
        const auto* flag = entry.member("enabled");
        if (entryPath && *entryPath == path && flag && flag->boolValue()) enabled = *flag->boolValue();
    }
    return enabled;
}

JSONValue FakeAgent::skillsList(const JSONValue& params) const {
    JSONValue::Array skills;
    const JSONValue found = scenario_.value("skills", JSONValue::Array{});
    // The conditional yields a temporary array, a copy if the scenario has one, and the range-for
    // keeps it alive for the whole loop.
    for (const auto& skill : found.arrayValue() ? *found.arrayValue() : JSONValue::Array{}) {
        JSONValue reported = skill;
        const auto* path = stringMember(skill, "path");
        // Overwrites any "enabled" the scenario gave, so the configuration decides. A skill
        // without a path cannot be matched and counts as enabled.
        if (auto* members = reported.objectValue()) members->insert_or_assign("enabled", !path || skillEnabled(*path));
        skills.push_back(std::move(reported));
    }
    JSONValue::Array folders;
    // An absent, non-array or empty "cwds" falls back to the process's own folder, so the answer
    // has at least one entry. Each folder is given the same skills.
    if (const auto* cwds = params.member("cwds"); cwds && cwds->arrayValue() && !cwds->arrayValue()->empty()) {
        folders = *cwds->arrayValue();
    } else {
        folders.emplace_back(workingFolder());
    }
    JSONValue::Array data;
    for (const auto& folder : folders) {
        data.push_back(JSONValue::Object{
            {"cwd", folder},
            {"skills", skills},
            {"errors", scenario_.value("skillErrors", JSONValue::Array{})},
        });
    }
    return JSONValue::Object{{"data", std::move(data)}};
}

// Lists the servers of the configuration, not those of the scenario: offerings for a server that
// is not configured do not appear. A disabled server is still listed, with empty tools and
// resources, unless "mcpOffersWhileDisabled" is true.
JSONValue FakeAgent::mcpServerStatus() const {
    JSONValue::Array data;
    const auto* servers = configuration_.member("mcp_servers");
    const bool offersWhileDisabled = scenario_.value("mcpOffersWhileDisabled", false) == JSONValue(true);
    if (servers && servers->objectValue()) {
        for (const auto& [name, server] : *servers->objectValue()) {
            const auto* enabled = server.member("enabled");
            // boolValue gives an empty optional for a non-boolean, and that compares unequal to
            // false, so only an explicit false turns a server off.
            const bool offers = offersWhileDisabled || !enabled || enabled->boolValue() != false;
            const auto* offerings = scenario_.entry("mcpServers", name);
            // Named rather than written inline so that the reference below has an object to bind
            // to for the rest of the iteration.
            const JSONValue none = JSONValue::Object{};
            const JSONValue& offered = offers && offerings ? *offerings : none;
            data.push_back(JSONValue::Object{
                {"name", name},
                {"tools", memberOr(offered, "tools", JSONValue::Object{})},
                {"resources", memberOr(offered, "resources", JSONValue::Array{})},
                {"resourceTemplates", memberOr(offered, "resourceTemplates", JSONValue::Array{})},
            });
        }
    }
    return JSONValue::Object{{"data", std::move(data)}, {"nextCursor", scenario_.value("nextCursor", nullptr)}};
}

JSONValue FakeAgent::threadStart(const JSONValue& params) {
    const std::string thread = "thread-" + std::to_string(++threads_);
    JSONValue echo = JSONValue::Object{
        {"thread", JSONValue::Object{{"id", thread}}},
        {"model", memberOr(params, "model", nullptr)},
        {"modelProvider", memberOr(params, "modelProvider", nullptr)},
        {"cwd", memberOr(params, "cwd", nullptr)},
        {"approvalPolicy", memberOr(params, "approvalPolicy", nullptr)},
        {"sandbox", sandboxEcho(memberOr(params, "sandbox", nullptr))},
        {"instructionSources", JSONValue::Array{}},
    };
    // Laid over the echo last, so a scenario can replace any field, the thread's id included, or
    // add new ones.
    const JSONValue overrides = scenario_.value("threadEcho", JSONValue::Object{});
    if (overrides.objectValue()) {
        for (const auto& [name, value] : *overrides.objectValue()) echo.objectValue()->insert_or_assign(name, value);
    }
    return echo;
}

// Answers at once with the turn, then reports it through the notifications
// that follow the response: the user's input, the agent's answer in one
// delta, and the completed turn.
JSONValue FakeAgent::turnStart(const JSONValue& params) {
    const JSONValue thread = memberOr(params, "threadId", nullptr);
    // Turns are counted across all threads, so a second thread's first turn may be turn-2. The
    // item ids, by contrast, are the same in every turn.
    const std::string turn = "turn-" + std::to_string(++turns_);
    const JSONValue answerValue = scenario_.value("answer", "");
    const std::string answer = answerValue.stringValue() ? *answerValue.stringValue() : "";
    const JSONValue userMessage = JSONValue::Object{
        {"type", "userMessage"}, {"id", "item-1"}, {"content", memberOr(params, "input", JSONValue::Array{})}};
    const JSONValue agentMessage = JSONValue::Object{{"type", "agentMessage"}, {"id", "item-2"}, {"text", answer}};
    const auto itemNotice = [&](const char* method, const JSONValue& item) {
        return JSONValue::Object{{"method", method},
                                 {"params", JSONValue::Object{{"threadId", thread}, {"turnId", turn}, {"item", item}}}};
    };
    JSONValue::Array items{userMessage, agentMessage};
    const JSONValue extraItems = scenario_.value("turnItems", JSONValue::Array{});
    // Extra items show up only in the list of the completed turn; no started or completed
    // notification is queued for them.
    if (extraItems.arrayValue()) items.insert(items.end(), extraItems.arrayValue()->begin(), extraItems.arrayValue()->end());
    // The assignment drops whatever was queued before. The agent's item starts with empty text,
    // then one delta carries the whole answer, so the deltas add up to the text of the completed
    // item.
    afterTurn_ = {
        JSONValue::Object{
            {"method", "turn/started"},
            {"params", JSONValue::Object{{"threadId", thread},
                                         {"turn", JSONValue::Object{{"id", turn}, {"status", "inProgress"}}}}}},
        itemNotice("item/started", userMessage),
        itemNotice("item/completed", userMessage),
        itemNotice("item/started", JSONValue::Object{{"type", "agentMessage"}, {"id", "item-2"}, {"text", ""}}),
        JSONValue::Object{
            {"method", "item/agentMessage/delta"},
            {"params",
             JSONValue::Object{{"threadId", thread}, {"turnId", turn}, {"itemId", "item-2"}, {"delta", answer}}}},
        itemNotice("item/completed", agentMessage),
    };
    const JSONValue notices = scenario_.value("turnNotices", JSONValue::Array{});
    // Placed before turn/completed, so that the completed turn stays the last notification of the
    // queue.
    if (notices.arrayValue()) afterTurn_.insert(afterTurn_.end(), notices.arrayValue()->begin(), notices.arrayValue()->end());
    afterTurn_.push_back(JSONValue::Object{
            {"method", "turn/completed"},
            {"params",
             JSONValue::Object{{"threadId", thread},
                               {"turn", JSONValue::Object{{"id", turn},
                                                          {"status", scenario_.value("turnStatus", "completed")},
                                                          {"error", nullptr},
                                                          {"items", std::move(items)}}}}}});
    // Clears the queue only after it is built, so the request is still answered and the turn
    // number used up, but the client never hears that the turn ended.
    if (scenario_.value("silentTurn", false) == JSONValue(true)) afterTurn_.clear();
    // The turn is reported as in progress with no items even when "completeEarly" has its
    // completion written before this response.
    return JSONValue::Object{
        {"turn", JSONValue::Object{{"id", turn}, {"status", "inProgress"}, {"items", JSONValue::Array{}}}}};
}

void FakeAgent::writeAll(const JSONValue* messages) const {
    // A null pointer, which handle passes on when the scenario has no entry for the method, and a
    // value that is not an array both write nothing.
    if (!messages || !messages->arrayValue()) return;
    for (const auto& message : *messages->arrayValue()) write_(message);
}

}  // namespace fake_codex
