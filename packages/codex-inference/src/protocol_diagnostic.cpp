/*
 * Keeps a small record of the method names and error codes met at one stage, and turns it into
 * JSON and back. What comes in is reduced first: a method must fit a length and a pattern, an
 * error code must be on a fixed list, and anything else is replaced by a fixed marker. Both lists
 * are filled through one helper that bounds them and drops repeats. Reading back checks that the
 * fields are present and have the right type, and throws a DecodingError otherwise.
 */
#include "codex_inference/protocol_diagnostic.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "support/error.hpp"

namespace codex_inference {

namespace {

constexpr std::size_t kMethodLimit = 64;
constexpr std::size_t kErrorCodeLimit = 16;
constexpr std::size_t kMethodLengthLimit = 80;
constexpr std::string_view kInvalidMethod = "invalidMethod";
constexpr std::string_view kUnclassified = "unclassified";

// Compared exactly, including case. The size has to match the number of entries: a larger one
// would leave empty views at the end, and an empty code would then count as known.
constexpr std::array<std::string_view, 18> kKnownErrorCodes = {
    "contextWindowExceeded",
    "sessionBudgetExceeded",
    "usageLimitExceeded",
    "rateLimitExceeded",
    "serverOverloaded",
    "cyberPolicy",
    "misalignmentPolicyViolation",
    "internalServerError",
    "unauthorized",
    "badRequest",
    "threadRollbackFailed",
    "sandboxError",
    "other",
    "httpConnectionFailed",
    "responseStreamConnectionFailed",
    "responseStreamDisconnected",
    "responseTooManyFailedAttempts",
    "activeTurnNotSteerable",
};

bool isASCIILetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

// ^[A-Za-z][A-Za-z0-9/]*$, anchored at the very end: a trailing line feed
// is a character like any other and fails.
bool isWellFormedMethod(std::string_view name) {
    if (name.empty() || !isASCIILetter(name.front())) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return isASCIILetter(c) || isASCIIDigit(c) || c == '/'; });
}

// Keeps the order of first appearance. Once the list is full, later entries are dropped silently,
// the markers included: with 64 methods recorded, a 65th changes nothing.
void appendDistinct(std::vector<std::string>& list, std::string_view entry, std::size_t limit) {
    if (list.size() >= limit) return;
    if (std::find(list.begin(), list.end(), entry) != list.end()) return;
    list.emplace_back(entry);
}

// Accepts a plain string or an object with a single key, whose key is the code: {"sandboxError":
// ...} gives "sandboxError", while an object with two keys is unclassified. The view returned may
// point into `info`, so it must be copied before `info` goes.
std::string_view classify(const JSONValue& info) {
    std::string_view code = kUnclassified;
    if (const auto* text = info.stringValue()) {
        code = *text;
    } else if (const auto* object = info.objectValue(); object && object->size() == 1) {
        code = object->begin()->first;
    }
    const bool known = std::find(kKnownErrorCodes.begin(), kKnownErrorCodes.end(), code) != kKnownErrorCodes.end();
    return known ? code : kUnclassified;
}

// The reference points into `object` and is valid only as long as that is. An absent field is
// reported as missing, one of the wrong type as corrupt by the callers.
const JSONValue& required(const JSONValue::Object& object, std::string_view name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        throw support::DecodingError(support::DecodingError::Kind::missing, std::string(name));
    }
    return found->second;
}

[[noreturn]] void wrongType(std::string_view name) {
    throw support::DecodingError(support::DecodingError::Kind::corrupt, std::string(name));
}

// One element that is not a string refuses the whole list, and the error names the field rather
// than the element. An empty array is accepted.
std::vector<std::string> requiredStrings(const JSONValue::Object& object, std::string_view name) {
    const auto* array = required(object, name).arrayValue();
    if (!array) wrongType(name);
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (const auto& element : *array) {
        const auto* text = element.stringValue();
        if (!text) wrongType(name);
        texts.push_back(*text);
    }
    return texts;
}

JSONValue stringArray(const std::vector<std::string>& texts) {
    return JSONValue::Array(texts.begin(), texts.end());
}

}  // namespace

// "turn/started" is kept as it is; "turn_started" fails on the underscore and becomes the marker.
// However many names fail, the marker is listed once.
void ProtocolDiagnostic::record(std::string_view method) {
    // The length test only matters for names the pattern accepts, which are
    // ASCII: bytes and characters agree there.
    const bool acceptable = method.size() <= kMethodLengthLimit && isWellFormedMethod(method);
    appendDistinct(methods, acceptable ? method : kInvalidMethod, kMethodLimit);
}

void ProtocolDiagnostic::recordError(const JSONValue& info) {
    appendDistinct(errorCodes, classify(info), kErrorCodeLimit);
}

JSONValue jsonValue(const ProtocolDiagnostic& diagnostic) {
    return JSONValue::Object{
        {"stage", diagnostic.stage},
        {"methods", stringArray(diagnostic.methods)},
        {"errorCodes", stringArray(diagnostic.errorCodes)},
    };
}

// Fields other than these three are ignored.
ProtocolDiagnostic protocolDiagnosticFromJSON(const JSONValue& value) {
    const auto* object = value.objectValue();
    if (!object) wrongType("diagnostic");
    ProtocolDiagnostic diagnostic;
    const auto* stage = required(*object, "stage").stringValue();
    if (!stage) wrongType("stage");
    diagnostic.stage = *stage;
    diagnostic.methods = requiredStrings(*object, "methods");
    diagnostic.errorCodes = requiredStrings(*object, "errorCodes");
    return diagnostic;
}

}  // namespace codex_inference
