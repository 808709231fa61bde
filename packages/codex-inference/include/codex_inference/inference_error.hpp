#pragma once
// The one error of the AI analysis client. Whatever goes wrong in a request,
// an agent process or its answer is reported as one of these cases, whose
// English message is what the application shows; which check failed is
// never told.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "support/error.hpp"

namespace codex_inference {

inline constexpr std::string_view kInferenceErrorDomain = "CodexInference.InferenceError";

class InferenceError : public support::Error {
public:
    // The code of the error is the case's position in this list.
    enum class Kind {
        routeConfinementUnavailable,
        unsupportedBinary,
        invalidRequest,
        invalidOutput,
        busy,
        authenticationRequired,
        usageUnavailable,
        unsafeConfiguration,
        protocolViolation,
        transportLost,
        deadlineExceeded,
        interrupted,
        outcomeUnknown,
    };

    explicit InferenceError(Kind kind);

    Kind kind() const noexcept { return kind_; }
    // The case's name, which is also its stored text.
    std::string_view rawValue() const noexcept;
    // The case with that exact name; any other text is nothing.
    static std::optional<InferenceError> fromRawValue(std::string_view raw);

    friend bool operator==(const InferenceError& a, const InferenceError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

std::string_view rawValue(InferenceError::Kind kind) noexcept;
// The fixed English message, which is also the error's description.
std::string_view message(InferenceError::Kind kind) noexcept;

}  // namespace codex_inference

template <>
struct std::hash<codex_inference::InferenceError> {
    std::size_t operator()(const codex_inference::InferenceError& error) const noexcept {
        return std::hash<std::string_view>{}(error.rawValue());
    }
};
