#pragma once
// A bounded record of what one agent session saw on the wire: the request
// it reached, the notification methods the agent sent and the error codes
// it reported. It is kept after an analysis ends, to tell afterwards where a
// run stopped, so nothing the agent sends can make it grow without bound or
// put arbitrary text into it.
#include <string>
#include <string_view>
#include <vector>

#include "codex_inference/json_value.hpp"

namespace codex_inference {

struct ProtocolDiagnostic {
    // The method of the request most recently started; its owner may set
    // other stages (for example while it waits for a turn to end).
    std::string stage = "notStarted";
    // Distinct notification methods in order of first appearance, at most 64.
    std::vector<std::string> methods;
    // Distinct classified error codes in order of first appearance, at most 16.
    std::vector<std::string> errorCodes;

    // Adds a method name; one longer than 80 characters, or one that is not
    // a letter followed by letters, digits and "/", is kept as
    // "invalidMethod".
    void record(std::string_view method);
    // Adds the code of the agent's error information: a string names it
    // itself, an object with exactly one member names it by that member's
    // name; anything else, and any code outside the known list, is
    // "unclassified".
    void recordError(const JSONValue& info);

    friend bool operator==(const ProtocolDiagnostic&, const ProtocolDiagnostic&) = default;
};

// The JSON form: an object of "stage" (string), "methods" and "errorCodes"
// (arrays of strings).
JSONValue jsonValue(const ProtocolDiagnostic& diagnostic);
// All three members are required with their types; anything else throws
// support::DecodingError. Members not listed are ignored.
ProtocolDiagnostic protocolDiagnosticFromJSON(const JSONValue& value);

}  // namespace codex_inference
