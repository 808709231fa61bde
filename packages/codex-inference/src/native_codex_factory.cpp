// Preparing an engine: the discovery process, then the engine with its own
// workspace and a factory that proves the executable again before each
// start.
#include "codex_inference/native_codex_factory.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "codex_inference/app_server_session.hpp"
#include "codex_inference/codex_isolation.hpp"
#include "codex_inference/inference_error.hpp"
#include "home_directory.hpp"

namespace codex_inference {

namespace {

// File system errors are dropped: most callers are in the middle of rethrowing an exception, which
// a failed clean-up must not replace. A folder that is already gone counts as no error.
void removeFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

[[noreturn]] void refuse() {
    throw InferenceError(InferenceError::Kind::unsafeConfiguration);
}

// The absolute paths of every skill that "skills/list" reports, sorted and
// without repetition; any other shape of the reply is refused.
std::vector<std::string> skillPaths(const JSONValue& result) {
    const auto* data = result.member("data");
    // An empty list is refused as well, since it would otherwise read like an agent without
    // skills.
    if (!data || !data->arrayValue() || data->arrayValue()->empty()) refuse();
    std::set<std::string> paths;
    for (const auto& entry : *data->arrayValue()) {
        if (!entry.objectValue()) refuse();
        const auto* errors = entry.member("errors");
        const auto* skills = entry.member("skills");
        // The list of errors must be there and be empty: with an error reported, the skills beside
        // it may be incomplete, and the engine's arguments would be built from a partial list.
        if (!errors || !errors->arrayValue() || !errors->arrayValue()->empty()) refuse();
        if (!skills || !skills->arrayValue()) refuse();
        // An entry with an empty list of skills passes and adds nothing, so the result can be
        // empty.
        for (const auto& skill : *skills->arrayValue()) {
            if (!skill.objectValue() || skill.objectValue()->empty()) refuse();
            const auto* path = skill.member("path");
            if (!path || !path->stringValue() || !path->stringValue()->starts_with('/')) refuse();
            paths.insert(*path->stringValue());
        }
    }
    return {paths.begin(), paths.end()};
}

// Runs the discovery process in its workspace and returns the skill paths.
std::vector<std::string> discover(const VerifiedAgent& agent, const std::vector<std::string>& servers,
                                  const std::string& folder, const std::stop_token& stop,
                                  const NativeCodexFactory::Environment& environment) {
    // The list of skills is still empty here, because this process is the one that reports them;
    // prepare() builds the engine's arguments from its answer.
    auto transport =
        NativeCodexFactory::transport(agent, CodexIsolation::arguments(servers, {}), folder, environment);
    try {
        AppServerSession session(*transport, stop);
        // One deadline covers all three requests together: with five seconds allowed and three
        // spent on "initialize", two remain for both others.
        const auto deadline = BootClock::now() + environment.discovery;
        session.call("initialize",
                     JSONValue::Object{
                         {"clientInfo", JSONValue::Object{{"name", NativeCodexFactory::kDiscoveryClient},
                                                          {"version", "1"}}},
                         {"capabilities", JSONValue::Object{{"experimentalApi", true}}},
                     },
                     deadline);
        session.initialized();
        // The result is not used, so only an exception can reject the configuration; it then skips
        // the request for the skills.
        CodexIsolation::checkDiscovery(
            session.call("config/read", JSONValue::Object{{"includeLayers", false}}, deadline));
        auto paths = skillPaths(session.call(
            "skills/list", JSONValue::Object{{"cwds", JSONValue::Array{folder}}, {"forceReload", true}}, deadline));
        // Closed on both ways out, because destroying a StdioTransport does not end its child. The
        // paths are already copied out of the reply by then.
        transport->close();
        return paths;
    } catch (...) {
        transport->close();
        throw;
    }
}

}  // namespace

std::unique_ptr<AppServerInferenceEngine> NativeCodexFactory::prepare(const std::string& binary,
                                                                      std::stop_token stop,
                                                                      const Environment& environment) {
    // The executable is verified before any folder is made or process started, so a refusal here
    // leaves nothing to clean up.
    const VerifiedAgent agent = verifyBinary(binary, environment);
    const std::string home = environment.home.empty() ? homeDirectory() : environment.home;
    const std::vector<std::string> servers = configuredMCPIdentifiers(home + "/.codex/config.toml");

    const std::string discoveryFolder = workspace(environment);
    std::vector<std::string> skills;
    try {
        skills = discover(agent, servers, discoveryFolder, stop, environment);
    } catch (...) {
        removeFolder(discoveryFolder);
        throw;
    }
    std::vector<std::string> arguments;
    std::string analysisFolder;
    // The discovery folder still exists at this point, so a failure to build the arguments or to
    // make the second folder has to remove it too.
    try {
        arguments = CodexIsolation::arguments(servers, skills);
        analysisFolder = workspace(environment);
    } catch (...) {
        removeFolder(discoveryFolder);
        throw;
    }
    // Both functions capture by value, since the engine may call them long after this function has
    // returned. The analysis folder now belongs to the engine, which gets its removal as a
    // callback, while the discovery folder stays with this function.
    auto engine = std::make_unique<AppServerInferenceEngine>(
        environment.pin.versionLabel, analysisFolder, [analysisFolder] { removeFolder(analysisFolder); },
        [binary, arguments, analysisFolder, environment]() -> std::unique_ptr<JSONLineTransport> {
            // An engine prepared earlier still refuses an executable that
            // has been replaced since.
            return transport(verifyBinary(binary, environment), arguments, analysisFolder, environment);
        },
        environment.deadlines);
    removeFolder(discoveryFolder);
    return engine;
}

}  // namespace codex_inference
