#pragma once
// The "-c key=value" overrides of the agent's command line, applied to a
// configuration as the agent itself would: the key is a dotted path into
// the configuration, the value an inline value (a JSON-style string, number
// or boolean, an array, or a table written {name=value,...}).
#include <stdexcept>
#include <string>
#include <string_view>

#include "codex_inference/json_value.hpp"

namespace fake_codex {

// Thrown for an override the agent cannot read; the fake then refuses to
// run, as an agent would.
class OverrideError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Splits "key=value" at its first "=".
struct Override {
    std::string key;
    codex_inference::JSONValue value;
};
Override parseOverride(std::string_view argument);

// Sets the value at the dotted key, making the tables on the way.
void applyOverride(codex_inference::JSONValue& configuration, const Override& override_);

}  // namespace fake_codex
