/*
 * Maps each reason for refusing a message to a raw name and to a German description, with one
 * table serving both writing and reading of the raw name.
 */
#include "mail_intake/message_refusal.hpp"

#include "support/json.hpp"

namespace mail_intake {

namespace {

constexpr support::EnumCase<MessageRefusal> kRawValues[] = {
    {MessageRefusal::budget, "budget"},
    {MessageRefusal::notPDF, "notPDF"},
    {MessageRefusal::foreignFile, "foreignFile"},
};

}  // namespace

std::string_view rawValue(MessageRefusal reason) noexcept {
    for (const auto& entry : kRawValues)
        if (entry.value == reason) return entry.raw;
    return {};
}

// Matches whole names from the table; "notPDF" gives the case.
std::optional<MessageRefusal> messageRefusalFromRawValue(std::string_view raw) noexcept {
    return support::enumFromRaw(raw, kRawValues);
}

std::string_view description(MessageRefusal reason) noexcept {
    switch (reason) {
    case MessageRefusal::budget: return "Anhang außerhalb der Importgrenzen";
    case MessageRefusal::notPDF: return "Anhang ist kein PDF";
    case MessageRefusal::foreignFile: return "fremde Datei am Zielort";
    }
    // Reached only by a value that is none of the enumerators, as the switch has no default.
    return {};
}

}  // namespace mail_intake
