// Reading back the configuration, skills and MCP servers the running agent
// reports. A member that is missing, has another type, or is empty where
// content is required fails exactly like a wrong value.
#include <cmath>

#include "codex_inference/codex_isolation.hpp"
#include "codex_inference/inference_error.hpp"
#include "isolation_features.hpp"

namespace codex_inference {

namespace {

[[noreturn]] void refuse() {
    throw InferenceError(InferenceError::Kind::unsafeConfiguration);
}

// Throws instead of returning a result, so the lines after a call may dereference the pointer it
// tested.
void require(bool condition) {
    if (!condition) refuse();
}

// Null stands for three cases alike: no value, a value of another type, and an object without
// members.
const JSONValue::Object* nonEmptyObject(const JSONValue* value) {
    const auto* object = value ? value->objectValue() : nullptr;
    return object && !object->empty() ? object : nullptr;
}

bool isString(const JSONValue* value, std::string_view expected) {
    const auto* text = value ? value->stringValue() : nullptr;
    return text && *text == expected;
}

// A missing value matches neither true nor false, so an absent switch is never read as switched
// off.
bool isBool(const JSONValue* value, bool expected) {
    return value && value->boolValue() == expected;
}

bool isEmptyArray(const JSONValue* value) {
    const auto* array = value ? value->arrayValue() : nullptr;
    return array && array->empty();
}

// Not the opposite of nonEmptyObject: a missing value fails both.
bool isEmptyObject(const JSONValue* value) {
    const auto* object = value ? value->objectValue() : nullptr;
    return object && object->empty();
}

// The entry must say "enabled": false itself; {"name":"x"} does not count as disabled.
bool isDisabledEntry(const JSONValue& value) {
    return nonEmptyObject(&value) && isBool(value.member("enabled"), false);
}

// "features" is a non-empty object holding each feature, switched off.
bool featuresAreOff(const JSONValue& configuration) {
    const auto* features = configuration.member("features");
    if (!nonEmptyObject(features)) return false;
    // The same list produces the "features.<name>=false" arguments, so a feature added there is
    // both switched off and checked here. Features outside the list are not looked at.
    for (const auto name : kDisabledFeatures) {
        if (!isBool(features->member(name), false)) return false;
    }
    return true;
}

// "mcp_servers" is an object, empty or holding only disabled servers.
bool mcpServersAreDisabled(const JSONValue& configuration) {
    const auto* servers = configuration.member("mcp_servers");
    // Uses objectValue and not nonEmptyObject, since having no servers is acceptable while a
    // missing member is not.
    const auto* members = servers ? servers->objectValue() : nullptr;
    if (!members) return false;
    for (const auto& [name, server] : *members) {
        if (!isDisabledEntry(server)) return false;
    }
    return true;
}

// An entry may list no skills, but "skills" and "errors" must both be present. A reported error
// fails the check even if each listed skill is disabled.
void requireSkillsReport(const JSONValue::Array& entries) {
    for (const auto& entry : entries) {
        require(nonEmptyObject(&entry) != nullptr);
        const auto* skills = entry.member("skills");
        require(skills && skills->arrayValue());
        require(isEmptyArray(entry.member("errors")));
        for (const auto& skill : *skills->arrayValue()) require(isDisabledEntry(skill));
    }
}

// Compares the reported servers with the configuration: a server "docs" passes only if
// "mcp_servers" holds "docs" with "enabled": false and the report shows it offering nothing.
void requireMCPReport(const JSONValue::Array& entries, const JSONValue& configuration) {
    for (const auto& entry : entries) {
        require(nonEmptyObject(&entry) != nullptr);
        const auto* name = entry.member("name");
        require(name && name->stringValue());
        // Looked up inside the loop, so a configuration without servers is refused only when the
        // report names one.
        const auto* servers = nonEmptyObject(configuration.member("mcp_servers"));
        require(servers != nullptr);
        const auto server = servers->find(*name->stringValue());
        require(server != servers->end() && isDisabledEntry(server->second));
        // "tools" is expected as an object, the two resource lists as arrays; leaving one out
        // fails as well.
        require(isEmptyObject(entry.member("tools")));
        require(isEmptyArray(entry.member("resources")));
        require(isEmptyArray(entry.member("resourceTemplates")));
    }
}

}  // namespace

// Needs only the configuration, and checks a smaller set than validate: endpoint, provider,
// servers and features.
void CodexIsolation::checkDiscovery(const JSONValue& config) {
    require(nonEmptyObject(&config) != nullptr);
    const auto* configuration = config.member("config");
    require(configuration && configuration->objectValue());
    require(isString(configuration->member("openai_base_url"), kBackendEndpoint));
    require(isString(configuration->member("model_provider"), "openai"));
    require(mcpServersAreDisabled(*configuration));
    require(featuresAreOff(*configuration));
}

// Returning at all means that every check passed. The expected values repeat those set in
// fixedOverrides, so a change to "web_search" there, for example, has to be made here too.
void CodexIsolation::validate(const JSONValue& config, const JSONValue& skills, const JSONValue& mcp) {
    require(nonEmptyObject(&config) != nullptr);
    const auto* configuration = config.member("config");
    require(nonEmptyObject(configuration) != nullptr);
    require(isString(configuration->member("model_provider"), "openai"));
    require(isString(configuration->member("openai_base_url"), kBackendEndpoint));
    require(isString(configuration->member("forced_login_method"), "chatgpt"));
    require(isString(configuration->member("web_search"), "disabled"));
    // Negative zero equals zero.
    const auto* maxBytes = configuration->member("project_doc_max_bytes");
    require(maxBytes && maxBytes->numberValue() == 0.0);
    require(isString(configuration->member("developer_instructions"), ""));
    require(featuresAreOff(*configuration));
    // Has to follow featuresAreOff, which proves that "features" is an object. This is the one
    // feature expected to be on.
    require(isBool(configuration->member("features")->member("skip_host_skill_discovery"), true));
    require(mcpServersAreDisabled(*configuration));

    require(nonEmptyObject(&skills) != nullptr);
    const auto* skillEntries = skills.member("data");
    // An empty skills report is refused, whereas the MCP list below may be empty.
    require(skillEntries && skillEntries->arrayValue() && !skillEntries->arrayValue()->empty());

    require(nonEmptyObject(&mcp) != nullptr);
    const auto* mcpEntries = mcp.member("data");
    require(mcpEntries && mcpEntries->arrayValue());
    const auto* cursor = mcp.member("nextCursor");
    // A cursor means that the list continues on another page, whose servers would go unchecked.
    // Anything but a missing or null cursor is refused, even an empty string.
    require(!cursor || cursor->isNull());

    requireSkillsReport(*skillEntries->arrayValue());
    requireMCPReport(*mcpEntries->arrayValue(), *configuration);
}

}  // namespace codex_inference
