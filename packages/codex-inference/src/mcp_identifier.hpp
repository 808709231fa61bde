#pragma once
// The one rule for the identifier of an MCP server that the AI client puts
// into the agent's arguments.
#include <string_view>

namespace codex_inference {

// ^[A-Za-z0-9_-]+$: one or more ASCII letters, digits, underscores or
// hyphens, and nothing else (no trailing line feed either).
bool isValidMCPIdentifier(std::string_view identifier) noexcept;

}  // namespace codex_inference
