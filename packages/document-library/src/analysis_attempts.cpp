/*
 * Builds the metadata keys for a day's counter and for a request, and reads a stored counter text
 * back into a number. Each function checks its text strictly and throws a store error instead of
 * repairing it. They share no state, and the two different key prefixes keep counters and request
 * markers apart in one table.
 */
#include "analysis_attempts.hpp"

#include <charconv>

#include "document_library/document_library_store_error.hpp"
#include "support/date_format.hpp"

namespace document_library {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string analysisAttemptKey(std::string_view day) {
    // The formatter's rule: a strict yyyy-MM-dd parse that must format back
    // to the same text, so "2024-2-3" and "24-01-01" fail like "2024-02-30".
    if (!support::civilDateFromDaysText(day))
        throw DocumentLibraryStoreError::invalidAnalysisAttemptDay(std::string(day));
    return "analysis-attempts-v1:" + std::string(day);
}

std::optional<std::string> analysisRequestMarker(const std::optional<std::string>& requestKey) {
    if (!requestKey) return std::nullopt;
    if (requestKey->empty() || requestKey->size() > 256)
        throw DocumentLibraryStoreError::invalidAnalysisRequestKey();
    return "analysis-request-v1:" + *requestKey;
}

std::int64_t parseAnalysisAttemptCounter(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // std::from_chars takes a minus but no plus, so the sign is cut off here and only a minus is
    // put back. "+7" gives 7, while "+-7" fails the digit check.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    bool wellFormed = !digits.empty();
    for (char c : digits) wellFormed = wellFormed && isDigit(c);
    std::int64_t value = 0;
    if (wellFormed) {
        // Parse with the sign so that the whole signed 64-bit range counts.
        std::string signedDigits = negative ? "-" + std::string(digits) : std::string(digits);
        auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
        wellFormed = error == std::errc() && end == signedDigits.data() + signedDigits.size();
    }
    // "-0" passes as 0, "-5" parses but is refused here, and 9223372036854775808 has already
    // failed as out of range.
    if (!wellFormed || value < 0)
        throw DocumentLibraryStoreError::invalidAnalysisAttemptCounter(std::string(text));
    return value;
}

}  // namespace document_library
