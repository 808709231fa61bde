#pragma once
// What the fake agent saw, one JSON object per line in
// $HOME/.fake-codex/<pid>.log: first how it was started (argv, environment,
// working folder, open descriptors, what opening the files of
// $HOME/.codex gives), then every message it received, as
// {"received": message}, and any fault that stopped it, as {"fault": text}.
// Every line is written at once, so a kill loses nothing already seen.
#include <string>

#include "codex_inference/json_value.hpp"
#include "support/unique_fd.hpp"

namespace fake_codex {

class AgentLog {
public:
    // Takes its look at the process before opening the log, so that the
    // log's own descriptor is not among those listed.
    AgentLog(const std::string& home, int argc, char** argv);

    void received(const codex_inference::JSONValue& message);
    void unreadable(const std::string& line);
    void fault(const std::string& what);

private:
    void write(const codex_inference::JSONValue& entry);

    support::UniqueFd file_;
};

}  // namespace fake_codex
