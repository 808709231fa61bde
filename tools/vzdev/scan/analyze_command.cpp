// vzdev analyze --data DIR --source PATH [--agent PATH] [--pin HEX]
//               [--home DIR] [--no-sandbox]
// The application's AI analysis of the stored item of the file at PATH,
// as a row's request starts it (not automatic), through the application's
// coordinator over the library in DIR; prints the status line and the item.
// The agent options exist only here, as for vzdev codex-check.
//
// Crash runs: VZDEV_ANALYZE_KILL_AT=stored kills the process with SIGKILL
// once the analysis's cache entry is saved and before its item is.
#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../commands.hpp"
#include "headless_application.hpp"
#include "task_wait.hpp"
#include "codex_inference/codex_app_server_adapter.hpp"
#include "codex_inference/native_codex_factory.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/cancellable_sleep.hpp"
#include "document_library/document_library_store.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"

namespace vzdev {
namespace {

constexpr std::string_view kUsage =
    "usage: vzdev analyze --data DIR --source PATH [--agent PATH] [--pin HEX] [--home DIR] [--no-sandbox]";

QCoro::Task<> waitForTheAnalysis(vaderuzuze::InboxCoordinator& coordinator) {
    while (coordinator.analysisTask() || coordinator.busy()) {
        auto pause = vaderuzuze::sleepUnlessCancelled(std::chrono::milliseconds(20), {});
        co_await pause;
    }
}

}  // namespace

int analyzeCommand(std::span<char* const> arguments) {
    using codex_inference::NativeCodexFactory;
    NativeCodexFactory::Environment environment;
    std::string data, source, agent;
    const bool read = readOptions(arguments, {"--no-sandbox"}, [&](std::string_view name, const std::string& value) {
        if (name == "--data") {
            data = value;
        } else if (name == "--source") {
            source = pathArgument(value).path();
        } else if (name == "--agent") {
            agent = pathArgument(value).path();
        } else if (name == "--pin") {
            environment.pin.digest = value;
        } else if (name == "--home") {
            environment.home = pathArgument(value).path();
        } else if (name == "--no-sandbox") {
            environment.launcher.clear();
        } else {
            return false;
        }
        return true;
    });
    if (!read) return fail(kUsage);
    if (data.empty() || source.empty()) return fail(kUsage);
    std::signal(SIGPIPE, SIG_IGN);
    if (agent.empty()) agent = NativeCodexFactory::defaultBinary(environment);

    HeadlessApplication application;
    const auto store = openLibrary(libraryInDataFolder(data));
    if (!store) return 1;
    vaderuzuze::InboxCoordinator coordinator(store, std::vector<support::FileURL>{}, ownCompressionNamespace());
    coordinator.setAnalysisProviderFactory([agent, environment] {
        return std::make_shared<codex_inference::CodexAppServerAdapter>([agent, environment](std::stop_token stop) {
            return NativeCodexFactory::prepare(agent, std::move(stop), environment);
        });
    });
    if (const char* kill = std::getenv("VZDEV_ANALYZE_KILL_AT")) {
        if (std::string_view(kill) != "stored") return fail("VZDEV_ANALYZE_KILL_AT: expected stored");
        coordinator.setAnalysisStepHook([] { std::raise(SIGKILL); });
    }
    if (!waitForTask(coordinator.reload(std::nullopt), "reload: ")) return 1;
    const auto& items = coordinator.items();
    const auto item = std::find_if(items.begin(), items.end(), [&](const document_library::LibraryItem& candidate) {
        return candidate.sourceURL.path() == source;
    });
    if (item == items.end()) return fail("no item for " + source);
    coordinator.requestAnalysis(*item, false);
    if (!waitForTask(waitForTheAnalysis(coordinator), "analyze: ")) return 1;

    support::Json out = support::Json::object();
    out["status"] = coordinator.status();
    for (const auto& analysed : coordinator.items())
        if (analysed.sourceURL.path() == source) out["item"] = analysed.toJson();
    std::cout << support::encodeJson(out) << '\n';
    return 0;
}

}  // namespace vzdev
