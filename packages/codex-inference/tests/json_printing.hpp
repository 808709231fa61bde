#pragma once
// Lets test failures show a JSONValue as its JSON text.
#include <ostream>

#include "codex_inference/json_value.hpp"
#include "support/error.hpp"

namespace codex_inference {

inline void PrintTo(const JSONValue& value, std::ostream* out) {
    try {
        *out << encodeJSON(value);
    } catch (const support::Error&) {
        *out << "(a value JSON cannot hold)";
    }
}

}  // namespace codex_inference
