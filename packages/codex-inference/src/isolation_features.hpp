#pragma once
// The agent features that the isolation switches off by name, shared by
// the arguments and the checks that read them back.
#include <array>
#include <string_view>

namespace codex_inference {

inline constexpr std::array<std::string_view, 23> kDisabledFeatures = {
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

}  // namespace codex_inference
