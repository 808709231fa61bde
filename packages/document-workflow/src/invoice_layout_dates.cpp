/*
 * Reads the invoice date from two fixed page layouts, chosen by issuer key; any other key, or
 * none, gives an empty list. A layout match only locates the text of the date, which must then
 * pass a date reader before it counts. Repeated matches can give the same date twice; the intake
 * code sorts and removes duplicates.
 */
#include "document_workflow/invoice_dates.hpp"
#include "support/date_format.hpp"
#include "support/regex.hpp"

namespace document_workflow::InvoiceLayoutDates {

namespace {

// A heading line, the delivery-date line with the date, the invoice number.
const support::Regex& audibleLayout() {
    // Captures "5 Jan 2024" from the second of three lines; the invoice number prefix on the third
    // confirms the layout.
    static const support::Regex pattern(
        R"((?im)^Rechnungsdatum[ \t]*\r?\n/Lieferdatum[ \t]+(\d{1,2} [A-Za-z]+ \d{4})[ \t]*\r?\n)"
        R"(Rechnungsnummer[ \t]+AUDDE-INV-)");
    return pattern;
}

// Ten lines of one column: headings and values alternate.
const support::Regex& lexwareLayout() {
    // The due date and the service period look like dates too. Spelling out the headings ties the
    // capture to the value under "Rechnungsdatum".
    static const support::Regex pattern(
        R"((?im)^Rechnung\r?\nRechnungsnummer\r?\nlx\d+\r?\nZahlungsziel\r?\n\d{2}\.\d{2}\.\d{4}\r?\n)"
        R"(Leistungszeitraum\r?\n\d{2}\.\d{2}\.\d{4} - \d{2}\.\d{2}\.\d{4}\r?\nRechnungsdatum\r?\n)"
        R"((\d{2}\.\d{2}\.\d{4})\r?\nKundennummer:)");
    return pattern;
}

}  // namespace

std::vector<std::string> dates(std::string_view text, const std::optional<std::string>& issuer) {
    return dates(support::RegexSubject(text), issuer);
}

std::vector<std::string> dates(const support::RegexSubject& text, const std::optional<std::string>& issuer) {
    std::vector<std::string> found;
    if (issuer == "audible") {
        for (const auto& match : audibleLayout().findAll(text)) {
            // A match whose text does not parse is dropped without ending the loop.
            if (const auto date = support::parseStrictDate(match.group(1).value_or(""), "d MMM yyyy"))
                found.push_back(support::formatYYYYMMDD(*date));
        }
    } else if (issuer == "lexware") {
        // Read exactly as a labelled date would be.
        for (const auto& match : lexwareLayout().findAll(text)) {
            const auto labelled = InvoiceDateEvidence::dates("Rechnungsdatum: " + match.group(1).value_or(""));
            if (!labelled.empty()) found.push_back(labelled.front());
        }
    }
    return found;
}

}  // namespace document_workflow::InvoiceLayoutDates
