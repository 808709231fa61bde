/*
 * Gives each intake failure its stable text name, its German message for the user and its form as
 * a throwable error. One table serves both directions of the name mapping, so writing a case out
 * and reading it back cannot drift apart. The constructor passes the numeric code and the message
 * to the shared error base and keeps the case for later queries.
 */
#include "mail_intake/mail_intake_error.hpp"

#include <string>

#include "support/json.hpp"

namespace mail_intake {

namespace {

using Case = MailIntakeError::Case;

// A new case needs a row here: without one, rawValue returns an empty view and fromRawValue cannot
// produce the case.
constexpr support::EnumCase<Case> kRawValues[] = {
    {Case::configurationMissing, "configurationMissing"},
    {Case::authorizationDenied, "authorizationDenied"},
    {Case::invalidResponse, "invalidResponse"},
    {Case::budgetExceeded, "budgetExceeded"},
    {Case::networkFailure, "networkFailure"},
    {Case::credentialsUnavailable, "credentialsUnavailable"},
    {Case::importConflict, "importConflict"},
    {Case::busy, "busy"},
    {Case::cancelled, "cancelled"},
};

}  // namespace

std::string_view rawValue(Case errorCase) noexcept {
    for (const auto& entry : kRawValues)
        if (entry.value == errorCase) return entry.raw;
    return {};
}

std::string_view message(Case errorCase) noexcept {
    // There is no default branch, so a value outside the enumerators falls through to the empty
    // view below.
    switch (errorCase) {
    case Case::configurationMissing:
        return "Eigene Google-OAuth-Desktop-Client-ID fehlt oder ist ungültig.";
    case Case::authorizationDenied:
        return "Gmail-Zugriff fehlt oder ist abgelaufen. Bitte erneut verbinden.";
    case Case::invalidResponse: return "Gmail lieferte eine ungültige Antwort.";
    case Case::budgetExceeded: return "Das begrenzte Gmail-Importbudget wurde erreicht.";
    case Case::networkFailure: return "Gmail ist momentan nicht erreichbar.";
    case Case::credentialsUnavailable:
        return "Die eigene Gmail-Anmeldung ist im Schlüsselbund nicht verfügbar.";
    case Case::importConflict:
        return "Ein unklarer früherer Anhang-Import muss geprüft werden. Keine Datei überschrieben.";
    case Case::busy: return "Ein Gmail-Import läuft bereits.";
    case Case::cancelled: return "Gmail-Anmeldung abgebrochen oder Zeitlimit erreicht.";
    }
    return {};
}

// The base class is initialised before case_, so the message and code are taken from the parameter
// and not from the member.
MailIntakeError::MailIntakeError(Case errorCase)
    : support::Error(std::string(kMailIntakeErrorDomain), static_cast<int>(errorCase),
                     std::string(message(errorCase))),
      case_(errorCase) {}

std::optional<MailIntakeError> MailIntakeError::fromRawValue(std::string_view raw) {
    if (auto errorCase = support::enumFromRaw(raw, kRawValues)) return MailIntakeError(*errorCase);
    return std::nullopt;
}

// The qualification is needed because the member hides the free function of the same name.
std::string_view MailIntakeError::rawValue() const noexcept { return mail_intake::rawValue(case_); }

}  // namespace mail_intake
