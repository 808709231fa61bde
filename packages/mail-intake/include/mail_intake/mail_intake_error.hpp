#pragma once
// The one failure type of the mail intake. Every case carries a fixed German
// message that the Gmail panel shows as it is, whatever operation failed.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "support/error.hpp"

namespace mail_intake {

inline constexpr std::string_view kMailIntakeErrorDomain = "MailIntake.MailIntakeError";

class MailIntakeError : public support::Error {
public:
    // Declaration order; the error code is the case's position.
    enum class Case {
        configurationMissing,
        authorizationDenied,
        invalidResponse,
        budgetExceeded,
        networkFailure,
        credentialsUnavailable,
        importConflict,
        busy,
        cancelled,
    };

    explicit MailIntakeError(Case errorCase);

    // The case whose raw value is exactly this text; none for any other text.
    static std::optional<MailIntakeError> fromRawValue(std::string_view raw);

    Case errorCase() const noexcept { return case_; }
    // The case name.
    std::string_view rawValue() const noexcept;

    friend bool operator==(const MailIntakeError& a, const MailIntakeError& b) noexcept {
        return a.rawValue() == b.rawValue();
    }

private:
    Case case_;
};

std::string_view rawValue(MailIntakeError::Case errorCase) noexcept;
std::string_view message(MailIntakeError::Case errorCase) noexcept;

}  // namespace mail_intake

template <>
struct std::hash<mail_intake::MailIntakeError> {
    std::size_t operator()(const mail_intake::MailIntakeError& error) const noexcept {
        return std::hash<std::string_view>{}(error.rawValue());
    }
};
