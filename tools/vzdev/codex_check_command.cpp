#include <csignal>
#include <iostream>
#include <string>
#include <string_view>

#include "codex_inference/codex_app_server_adapter.hpp"
#include "codex_inference/native_codex_factory.hpp"
#include "commands.hpp"

namespace vzdev {

namespace {

constexpr std::string_view kUsage = "usage: vzdev codex-check [--agent PATH] [--pin HEX] [--home DIR] [--no-sandbox]";

}  // namespace

// Runs the AI connection check against an agent executable. The options
// exist only here, to try another build or a fake agent; the application
// always checks the installed, pinned agent in a sandbox.
int codexCheckCommand(std::span<char* const> arguments) {
    using codex_inference::NativeCodexFactory;
    NativeCodexFactory::Environment environment;
    std::string agent;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (option == "--agent" && hasValue) {
            agent = pathArgument(arguments[++i]).path();
        } else if (option == "--pin" && hasValue) {
            environment.pin.digest = arguments[++i];
        } else if (option == "--home" && hasValue) {
            environment.home = pathArgument(arguments[++i]).path();
        } else if (option == "--no-sandbox") {
            environment.launcher.clear();
        } else {
            return fail(kUsage);
        }
    }
    // A write to an agent that has gone must not end this program.
    std::signal(SIGPIPE, SIG_IGN);
    if (agent.empty()) agent = NativeCodexFactory::defaultBinary(environment);
    codex_inference::CodexAppServerAdapter adapter([&](std::stop_token stop) {
        return NativeCodexFactory::prepare(agent, std::move(stop), environment);
    });
    if (const auto failure = adapter.diagnostic()) {
        std::cout << failure->rawValue() << '\n';
        return 1;
    }
    std::cout << "{\"result\":\"ok\"}\n";
    return 0;
}

}  // namespace vzdev
