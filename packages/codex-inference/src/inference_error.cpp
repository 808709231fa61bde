/*
 * Ties each inference error kind to a stable text name and a readable message through one constant
 * table. Construction, the name lookup and the message lookup index that table by the kind's
 * numeric value, while the reverse lookup from a name searches it. The table is therefore the one
 * place where names and messages are kept.
 */
#include "codex_inference/inference_error.hpp"

#include <string>

namespace codex_inference {

namespace {

// The views point at string literals, so the text handed out by the accessors stays valid for the
// whole run of the program.
struct Case {
    InferenceError::Kind kind;
    std::string_view raw;
    std::string_view message;
};

using Kind = InferenceError::Kind;

// In declaration order: the position is the error's code.
constexpr Case kCases[] = {
    {Kind::routeConfinementUnavailable, "routeConfinementUnavailable",
     "Codex analysis is disabled: subscription-only routing during authentication failure is not verified."},
    {Kind::unsupportedBinary, "unsupportedBinary", "The installed Codex version has not been verified."},
    {Kind::invalidRequest, "invalidRequest", "The analysis input exceeds the permitted contract."},
    {Kind::invalidOutput, "invalidOutput", "The analysis result is unsupported or lacks document evidence."},
    {Kind::busy, "busy", "Another analysis is already running."},
    {Kind::authenticationRequired, "authenticationRequired", "An existing ChatGPT login is required."},
    {Kind::usageUnavailable, "usageUnavailable", "Ordinary subscription usage is unavailable or not permitted."},
    {Kind::unsafeConfiguration, "unsafeConfiguration", "Codex isolation checks did not pass."},
    {Kind::protocolViolation, "protocolViolation", "Codex returned an unexpected protocol message."},
    {Kind::transportLost, "transportLost", "The isolated Codex process disconnected."},
    {Kind::deadlineExceeded, "deadlineExceeded", "The analysis deadline expired."},
    {Kind::interrupted, "interrupted", "The analysis was interrupted."},
    {Kind::outcomeUnknown, "outcomeUnknown", "The outcome is uncertain; automatic resubmission is disabled."},
};

// There is no bounds check: a kind added to the enum needs a row at the same position here. For
// example, busy has to be the fifth row, index 4.
const Case& caseOf(Kind kind) noexcept {
    return kCases[static_cast<std::size_t>(kind)];
}

}  // namespace

InferenceError::InferenceError(Kind kind)
    : support::Error(std::string(kInferenceErrorDomain), static_cast<int>(kind), std::string(caseOf(kind).message)),
      kind_(kind) {}

std::string_view InferenceError::rawValue() const noexcept {
    return caseOf(kind_).raw;
}

// The match is exact and case-sensitive; an unknown name gives an empty result rather than an
// error.
std::optional<InferenceError> InferenceError::fromRawValue(std::string_view raw) {
    for (const Case& entry : kCases) {
        if (entry.raw == raw) return InferenceError(entry.kind);
    }
    return std::nullopt;
}

std::string_view rawValue(InferenceError::Kind kind) noexcept {
    return caseOf(kind).raw;
}

std::string_view message(InferenceError::Kind kind) noexcept {
    return caseOf(kind).message;
}

}  // namespace codex_inference
