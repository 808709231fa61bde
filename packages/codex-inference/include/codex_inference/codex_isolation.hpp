#pragma once
// Keeps the agent away from everything of the user's own agent set-up that
// could give it tools, outside data or instructions: its configuration,
// instruction files, MCP servers and skills. The arguments override every
// setting that matters and switch off every feature, server and skill by
// name; the checks then read back what the running agent reports it will
// use, so that a document only ever goes to an agent that reports exactly
// this configuration. The checks do not trust the overrides.
#include <string>
#include <string_view>
#include <vector>

#include "codex_inference/json_value.hpp"

namespace codex_inference {

// The only backend the agent may talk to: the vendor's ChatGPT backend.
inline constexpr std::string_view kBackendEndpoint = "https://chatgpt.com/backend-api/codex";

struct CodexIsolation {
    CodexIsolation() = delete;

    // The agent's complete argument list after the program name: "app-server",
    // "--stdio", then "-c" with "key=value" for every override in ascending
    // key order (values as compact JSON text), the MCP servers with the
    // given identifiers disabled, and last the skills at the given absolute
    // paths disabled, in the order given. An identifier that is not made of
    // ASCII letters, digits, "_" and "-" throws
    // InferenceError(unsafeConfiguration).
    static std::vector<std::string> arguments(const std::vector<std::string>& disabledMCP,
                                              const std::vector<std::string>& disabledSkills);

    // Whether a "config/read" result of the discovery process shows the
    // overrides at work: the backend, the model provider, every MCP server
    // disabled and every feature off. Throws
    // InferenceError(unsafeConfiguration) when not.
    static void checkDiscovery(const JSONValue& config);

    // Whether the results of "config/read", "skills/list" and
    // "mcpServerStatus/list" show a fully isolated agent: the whole
    // configuration as overridden, every reported skill disabled and
    // without errors, every reported MCP server disabled in the
    // configuration and offering nothing. Throws
    // InferenceError(unsafeConfiguration) at the first condition that fails.
    static void validate(const JSONValue& config, const JSONValue& skills, const JSONValue& mcp);
};

}  // namespace codex_inference
