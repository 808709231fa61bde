// The agent's argument list: every override as "-c key=value".
#include <map>
#include <utility>

#include "codex_inference/codex_isolation.hpp"
#include "codex_inference/inference_error.hpp"
#include "isolation_features.hpp"
#include "mcp_identifier.hpp"
#include "support/error.hpp"

namespace codex_inference {

namespace {

[[noreturn]] void refuse() {
    throw InferenceError(InferenceError::Kind::unsafeConfiguration);
}

// std::less<std::string> orders by unsigned bytes, whatever the locale: the
// keys come out in ascending order of their characters.
using Overrides = std::map<std::string, JSONValue>;

Overrides fixedOverrides() {
    Overrides overrides{
        {"openai_base_url", kBackendEndpoint},
        {"forced_login_method", "chatgpt"},
        {"project_doc_max_bytes", 0},
        {"web_search", "disabled"},
        {"model_provider", "openai"},
        {"model_reasoning_effort", "low"},
        {"personality", "none"},
        {"skills.max_context_tokens", 1},
        {"developer_instructions", ""},
        {"features.skip_host_skill_discovery", true},
    };
    for (const auto feature : kDisabledFeatures) overrides.emplace("features." + std::string(feature), false);
    return overrides;
}

// The JSON text of a skill path; a path that JSON cannot hold (bytes that
// are not UTF-8) cannot be switched off, so the agent must not start.
std::string jsonText(const std::string& path) {
    try {
        return encodeJSON(JSONValue(path));
    } catch (const support::Error&) {
        refuse();
    }
}

}  // namespace

std::vector<std::string> CodexIsolation::arguments(const std::vector<std::string>& disabledMCP,
                                                   const std::vector<std::string>& disabledSkills) {
    Overrides overrides = fixedOverrides();
    for (const auto& identifier : disabledMCP) {
        if (!isValidMCPIdentifier(identifier)) refuse();
        overrides.insert_or_assign("mcp_servers." + identifier + ".enabled", false);
    }

    std::vector<std::string> list{"app-server", "--stdio"};
    list.reserve(list.size() + 2 * (overrides.size() + 1));
    for (const auto& [key, value] : overrides) {
        list.emplace_back("-c");
        list.push_back(key + "=" + encodeJSON(value));
    }

    std::string skills = "skills.config=[";
    for (std::size_t i = 0; i < disabledSkills.size(); ++i) {
        if (i > 0) skills += ',';
        skills += "{path=" + jsonText(disabledSkills[i]) + ",enabled=false}";
    }
    skills += ']';
    list.emplace_back("-c");
    list.push_back(std::move(skills));
    return list;
}

}  // namespace codex_inference
