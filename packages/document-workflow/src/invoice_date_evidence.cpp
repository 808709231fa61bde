/*
 * Collects the dates that follow an invoice date label on the same line, sorted and without
 * duplicates. One pattern finds label and date together, normalize brings each date into a common
 * form, and a date that no input format accepts is dropped.
 */
#include <algorithm>
#include <array>

#include "document_workflow/invoice_dates.hpp"
#include "support/date_format.hpp"
#include "support/regex.hpp"

namespace document_workflow::InvoiceDateEvidence {

namespace {

// English month names, day.month.year and year-month-day, in this order.
constexpr std::array<std::string_view, 4> kInputFormats = {"MMMM d, yyyy", "MMM d, yyyy", "d.M.yyyy", "yyyy-MM-dd"};

std::optional<std::string> normalize(std::string_view captured) {
    static const support::Regex whitespaceRun(R"(\s+)");
    // The pattern allows several blanks or tabs between the parts, the formats hold single blanks:
    // "March  5,   2024" becomes "March 5, 2024".
    const std::string singleBlanks = whitespaceRun.replaceAll(captured, " ");
    for (const auto format : kInputFormats) {
        if (const auto date = support::parseStrictDate(singleBlanks, format)) return support::formatYYYYMMDD(*date);
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> dates(std::string_view text) {
    return dates(support::RegexSubject(text));
}

std::vector<std::string> dates(const support::RegexSubject& text) {
    // The label begins its line and the date follows on the same line.
    static const support::Regex labelledDate(
        R"((?im)^[ \t]*(?:VAT[ \t]+Invoice[ \t]+Date|Invoice[ \t]+Date|Date[ \t]+of[ \t]+issue|Rechnungsdatum))"
        R"([ \t]*:?[ \t.]*([A-Za-z]+[ \t]+\d{1,2},[ \t]+\d{4}|\d{1,2}\.\d{1,2}\.\d{4}|\d{4}-\d{2}-\d{2})\b)");
    std::vector<std::string> found;
    for (const auto& match : labelledDate.findAll(text)) {
        if (const auto date = normalize(match.group(1).value_or(""))) found.push_back(*date);
    }
    // std::unique drops only neighbouring equals, so sorting comes first; 5.3.2024 and 2024-03-05
    // in one text give one entry.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace document_workflow::InvoiceDateEvidence
