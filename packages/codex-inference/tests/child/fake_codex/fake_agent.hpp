#pragma once
// The agent's side of the app-server conversation: the answer to each
// request, computed from the effective configuration (the scenario's own,
// with the command line's overrides applied) and the scenario.
#include <functional>
#include <optional>
#include <string>

#include "codex_inference/json_value.hpp"
#include "scenario.hpp"

namespace fake_codex {

class FakeAgent {
public:
    // write sends one message to the client.
    FakeAgent(Scenario scenario, codex_inference::JSONValue configuration,
              std::function<void(const codex_inference::JSONValue&)> write);

    // Handles one message of the client: a request is answered (with the
    // scenario's messages around the answer), everything else is only taken.
    void handle(const codex_inference::JSONValue& message);
    // Whether the scenario has the agent write part of a line and exit on
    // a request of this method.
    bool cutsShortOn(const codex_inference::JSONValue& method) const {
        return scenario_.value("partialLineOn", nullptr) == method;
    }

private:
    std::optional<codex_inference::JSONValue> result(const std::string& method,
                                                     const codex_inference::JSONValue& params);
    codex_inference::JSONValue configRead() const;
    codex_inference::JSONValue skillsList(const codex_inference::JSONValue& params) const;
    codex_inference::JSONValue mcpServerStatus() const;
    codex_inference::JSONValue threadStart(const codex_inference::JSONValue& params);
    codex_inference::JSONValue turnStart(const codex_inference::JSONValue& params);
    bool skillEnabled(const std::string& path) const;
    void writeAll(const codex_inference::JSONValue* messages) const;

    Scenario scenario_;
    codex_inference::JSONValue configuration_;
    std::function<void(const codex_inference::JSONValue&)> write_;
    int threads_ = 0;
    int turns_ = 0;
    codex_inference::JSONValue::Array afterTurn_;  // the turn's notifications
};

}  // namespace fake_codex
