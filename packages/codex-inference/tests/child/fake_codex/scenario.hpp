#pragma once
// What the fake agent is told to be, read from
// $HOME/.codex/fake-scenario.json (every member optional):
//
//   "config"            the user's own configuration, before the overrides
//                       of the command line (default {})
//   "mcpServers"        per server name, what the server offers while it is
//                       enabled: {"tools": {...}, "resources": [...],
//                       "resourceTemplates": [...]}
//   "skills"            the skills the agent finds, each an object with at
//                       least "path"; reported with "enabled" as the
//                       configuration's "skills.config" entries decide
//   "skillErrors"       the "errors" of each skills/list entry (default [])
//   "account"           account/read's "account" (default a ChatGPT account)
//   "requiresOpenaiAuth" (default true)
//   "rateLimits"        account/rateLimits/read's result
//                       (default {"ordinaryUsageAllowed": true})
//   "answer"            the text of the agent message that ends a turn
//
// Misbehaviour switches:
//
//   "ignoreOverrides"   keys whose "-c" override the agent does not apply
//   "mcpOffersWhileDisabled"  a disabled server still lists its offerings
//   "nextCursor"        mcpServerStatus/list's "nextCursor" (default null)
//   "before", "after"   per request method, messages written verbatim just
//                       before, or just after, the response to it
//   "replies"           per request method, the response written instead of
//                       the agent's own: an object gets the request's "id"
//                       unless it has one, any other value goes as it is
//   "threadEcho"        members laid over thread/start's echo (a wrong
//                       "model", "instructionSources": ["x"], ...)
//   "turnNotices"       notifications written after the turn's items and
//                       before turn/completed (the turn ids are
//                       "thread-1" and "turn-1")
//   "turnItems"         items appended to the completed turn's items
//   "turnStatus"        the completed turn's status (default "completed")
//   "completeEarly"     true: the turn's notifications go before the
//                       turn/start response
//   "silentTurn"        true: the turn never reports anything
//   "exitOn"            a request method on which the agent exits at once
//   "hangOn"            a request method the agent never answers
//   "partialLineOn"     a request method on which the agent writes part of
//                       a line and exits
//   "ignoreTerm"        true: SIGTERM is ignored
#include <string>
#include <string_view>

#include "codex_inference/json_value.hpp"

namespace fake_codex {

class Scenario {
public:
    // An absent file is the empty scenario.
    static Scenario load(const std::string& home);

    // The member, or the fallback when it is absent.
    codex_inference::JSONValue value(std::string_view name, codex_inference::JSONValue fallback) const;
    // The member's member, or nothing.
    const codex_inference::JSONValue* entry(std::string_view name, std::string_view key) const;
    bool ignoresOverride(std::string_view key) const;

private:
    codex_inference::JSONValue document_ = codex_inference::JSONValue::Object{};
};

}  // namespace fake_codex
