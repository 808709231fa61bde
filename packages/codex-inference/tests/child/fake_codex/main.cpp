// fake-codex: plays the agent's app-server for the tests of the AI client.
// It takes the command line the client builds ("app-server", "--stdio",
// then "-c key=value" overrides), applies the overrides to the
// configuration of its scenario (scenario.hpp), answers newline-delimited
// JSON requests on its standard input and output, logs what it sees
// (agent_log.hpp) and exits at end of input. An argument it cannot read
// stops it before it answers anything, as it would stop the agent.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "agent_log.hpp"
#include "codex_inference/json_value.hpp"
#include "config_overrides.hpp"
#include "fake_agent.hpp"
#include "scenario.hpp"
#include "support/error.hpp"

using codex_inference::JSONValue;

namespace {

void say(const JSONValue& message) {
    const std::string line = codex_inference::encodeJSON(message) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (written <= 0) std::exit(3);
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The scenario's configuration with every override of the command line
// applied, except those the scenario tells it to ignore.
JSONValue effectiveConfiguration(const fake_codex::Scenario& scenario, int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[1]) != "app-server" || std::string_view(argv[2]) != "--stdio") {
        throw fake_codex::OverrideError("expected app-server --stdio");
    }
    JSONValue configuration = scenario.value("config", JSONValue::Object{});
    for (int i = 3; i < argc; i += 2) {
        if (std::string_view(argv[i]) != "-c" || i + 1 >= argc) {
            throw fake_codex::OverrideError("unknown argument " + std::string(argv[i]));
        }
        const fake_codex::Override override_ = fake_codex::parseOverride(argv[i + 1]);
        if (!scenario.ignoresOverride(override_.key)) fake_codex::applyOverride(configuration, override_);
    }
    return configuration;
}

void serve(fake_codex::FakeAgent& agent, fake_codex::AgentLog& log) {
    std::string pending;
    char buffer[8192];
    ssize_t count;
    while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            JSONValue message;
            try {
                message = codex_inference::decodeJSON(line);
            } catch (const support::Error&) {
                log.unreadable(line);
                continue;
            }
            log.received(message);
            const auto* method = message.member("method");
            if (method && agent.cutsShortOn(*method)) {
                // Half a response, then gone.
                static constexpr std::string_view partial = "{\"id\":";
                [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, partial.data(), partial.size());
                std::_Exit(0);
            }
            agent.handle(message);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return 2;
    fake_codex::AgentLog log(home, argc, argv);
    try {
        const fake_codex::Scenario scenario = fake_codex::Scenario::load(home);
        if (scenario.value("ignoreTerm", false) == JSONValue(true)) ::signal(SIGTERM, SIG_IGN);
        fake_codex::FakeAgent agent(scenario, effectiveConfiguration(scenario, argc, argv), say);
        serve(agent, log);
    } catch (const std::exception& error) {
        log.fault(error.what());
        return 2;
    }
    return 0;
}
