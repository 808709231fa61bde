/*
 * Checks that an analysis result is backed by the document it came from, and that the request
 * itself stays within fixed limits. Validation starts with the request, then tests the confidence
 * and target, then each fact's evidence against the document text, and last the rules special to
 * currency, date, number and amount. The first broken rule throws, invalidRequest for the input
 * and invalidOutput for the result, so a returned analysis has passed every step. Text comparisons
 * mostly go through canonical Unicode equality instead of raw bytes. The file also maps document
 * types to and from their names.
 */
#include "codex_inference/invoice_analysis.hpp"

#include <array>
#include <cstddef>

#include "codex_inference/inference_error.hpp"
#include "support/date_format.hpp"
#include "support/unicode.hpp"
#include "traced_value.hpp"

namespace codex_inference {

namespace {

// This and the length limits below count UTF-8 bytes, not characters, because they are compared
// with size().
constexpr std::size_t kTextLimit = 16'384;
constexpr std::size_t kMaximumTargetIDs = 32;
constexpr std::size_t kTargetIDLimit = 128;
constexpr std::size_t kValueLimit = 512;
constexpr std::size_t kEvidenceLimit = 1'024;
constexpr std::array<std::string_view, 8> kCurrencies = {"EUR", "USD", "GBP", "CHF", "THB", "JPY", "CAD", "AUD"};

[[noreturn]] void refuseRequest() {
    throw InferenceError(InferenceError::Kind::invalidRequest);
}

[[noreturn]] void refuseOutput() {
    throw InferenceError(InferenceError::Kind::invalidOutput);
}

bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

// Exactly "^-?[0-9]{1,12}\.[0-9]{2}$" with "$" at the very end of the text:
// a line feed after the last digit is refused, which a regular expression
// engine's "$" would let through.
bool isAmount(std::string_view value) {
    // The sign is skipped here, so it does not use up one of the twelve integer digits.
    std::size_t i = value.starts_with('-') ? 1 : 0;
    const std::size_t integerStart = i;
    while (i < value.size() && isASCIIDigit(value[i])) ++i;
    const std::size_t integerDigits = i - integerStart;
    if (integerDigits < 1 || integerDigits > 12) return false;
    // The length test comes first and keeps the three index reads in bounds. For "-12.50" the scan
    // stops at i = 3 with two integer digits, and the size 6 equals 3 + 3.
    return value.size() == i + 3 && value[i] == '.' && isASCIIDigit(value[i + 1]) && isASCIIDigit(value[i + 2]);
}

// Correct for 0 to 99 only; 7 becomes "07".
void appendTwoDigits(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

// "dd.MM.yyyy" of a day whose "yyyy-MM-dd" form is known to be canonical.
std::string dayMonthYear(const support::CivilDate& date, std::string_view canonical) {
    std::string text;
    appendTwoDigits(text, date.day);
    text += '.';
    appendTwoDigits(text, date.month);
    text += '.';
    // Dropping the last six characters, "-MM-dd", leaves the year: "2024-03-05" keeps "2024" and
    // the result is "05.03.2024".
    text.append(canonical.substr(0, canonical.size() - 6));  // the year, as written
    return text;
}

// A non-empty date value in the contract's form, and where it may be found.
void checkDate(const InvoiceFact& fact) {
    // Strict reading, then the reading written back must be the value
    // itself: this refuses "2024-3-5" and a 30 February alike.
    const auto date = support::parseStrictDate(fact.value, "yyyy-MM-dd");
    if (!date || date->year < 1 || support::formatYYYYMMDD(*date) != fact.value) refuseOutput();
    // The evidence may quote the date in either the year-first or the day-first form with points;
    // other spellings are refused.
    if (!support::canonicallyContains(fact.evidence, fact.value) &&
        !support::canonicallyContains(fact.evidence, dayMonthYear(*date, fact.value))) {
        refuseOutput();
    }
}

void checkAmount(const InvoiceFact& fact, std::string_view text) {
    if (!isAmount(fact.value)) refuseOutput();
    std::string withComma = fact.value;
    // isAmount has already guaranteed a point, so find cannot miss. "234.50" becomes "234,50", the
    // second spelling the evidence may use.
    withComma[withComma.find('.')] = ',';
    if (!support::canonicallyContains(fact.evidence, fact.value) &&
        !support::canonicallyContains(fact.evidence, withComma)) {
        refuseOutput();
    }
    // A piece cut from a longer amount ("234.50" of "1.234,50") is no
    // amount of the document.
    if (!standsAtDigitBoundaries(text, fact.evidence, fact.value, TracedKind::amount) &&
        !standsAtDigitBoundaries(text, fact.evidence, withComma, TracedKind::amount)) {
        refuseOutput();
    }
}

// An empty value means the fact was not found, and then the evidence must be empty too. A filled
// value needs evidence that occurs in the document text. Whether the value itself agrees with the
// evidence is left to the checks that follow.
void checkEvidence(const InvoiceFact& fact, std::string_view text) {
    if (fact.value.size() > kValueLimit || fact.evidence.size() > kEvidenceLimit) refuseOutput();
    if (!support::isValidUTF8(fact.value) || !support::isValidUTF8(fact.evidence)) refuseOutput();
    if (fact.value.empty()) {
        if (!fact.evidence.empty()) refuseOutput();
        return;
    }
    if (fact.evidence.empty() || !support::canonicallyContains(text, fact.evidence)) refuseOutput();
}

void checkQuotedInEvidence(const InvoiceFact& fact) {
    if (!fact.value.empty() && !support::canonicallyContains(fact.evidence, fact.value)) refuseOutput();
}

bool equalOptionalTexts(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two absent texts are equal; an absent one never equals a present one, even an empty one.
    if (!a || !b) return a.has_value() == b.has_value();
    return support::canonicallyEqual(*a, *b);
}

}  // namespace

void InvoiceAnalysisRequest::validate() const {
    if (!support::isValidUTF8(text) || support::trimWhiteSpace(text).empty()) refuseRequest();
    if (text.size() > kTextLimit) refuseRequest();
    if (allowedTargetIDs.size() > kMaximumTargetIDs) refuseRequest();
    // Comparing every pair also catches IDs that differ in bytes but are canonically equal, which
    // a byte-wise set would keep apart. The limit of 32 IDs bounds this at 496 comparisons.
    for (std::size_t i = 0; i < allowedTargetIDs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (support::canonicallyEqual(allowedTargetIDs[i], allowedTargetIDs[j])) refuseRequest();
        }
    }
    for (const auto& id : allowedTargetIDs) {
        if (id.empty() || id.size() > kTargetIDLimit || !support::isValidUTF8(id)) refuseRequest();
    }
}

InvoiceAnalysis InvoiceAnalysis::validated(const InvoiceAnalysisRequest& request) const {
    request.validate();
    // Written so that not-a-number fails too; a negative zero is 0.
    if (!(confidence >= 0 && confidence <= 1)) refuseOutput();
    // A missing target is accepted; a named one must be among those the request allowed, so an
    // empty list admits none.
    if (targetID) {
        bool allowed = false;
        for (const auto& id : request.allowedTargetIDs) allowed = allowed || support::canonicallyEqual(*targetID, id);
        if (!allowed) refuseOutput();
    }
    // This runs for all five facts before the special checks, which rely on a filled value having
    // evidence taken from the text.
    for (const InvoiceFact* fact : {&issuer, &invoiceDate, &invoiceNumber, &currency, &grossAmount}) {
        checkEvidence(*fact, request.text);
    }
    // Date and amount are left out here because their evidence may spell the value differently, as
    // "05.03.2024" or "234,50"; checkDate and checkAmount handle those forms.
    checkQuotedInEvidence(issuer);
    checkQuotedInEvidence(invoiceNumber);
    checkQuotedInEvidence(currency);
    if (!currency.value.empty()) {
        bool known = false;
        // Currency codes are compared exactly, so lower-case "eur" is refused.
        for (const auto code : kCurrencies) known = known || currency.value == code;
        if (!known) refuseOutput();
    }
    if (!invoiceDate.value.empty()) checkDate(invoiceDate);
    // Being quoted in the evidence is not enough for an invoice number: it is also tested for
    // digit boundaries, with the full document text at hand.
    if (!invoiceNumber.value.empty() &&
        !standsAtDigitBoundaries(request.text, invoiceNumber.evidence, invoiceNumber.value, TracedKind::number)) {
        refuseOutput();
    }
    if (!grossAmount.value.empty()) checkAmount(grossAmount, request.text);
    return *this;
}

bool operator==(const InvoiceFact& a, const InvoiceFact& b) {
    return support::canonicallyEqual(a.value, b.value) && support::canonicallyEqual(a.evidence, b.evidence);
}

// Confidence is compared as a plain double, so an analysis whose confidence is not-a-number does
// not equal even itself.
bool operator==(const InvoiceAnalysis& a, const InvoiceAnalysis& b) {
    return a.documentType == b.documentType && a.issuer == b.issuer && a.invoiceDate == b.invoiceDate &&
           a.invoiceNumber == b.invoiceNumber && a.currency == b.currency && a.grossAmount == b.grossAmount &&
           equalOptionalTexts(a.targetID, b.targetID) && a.confidence == b.confidence &&
           a.requiresReview == b.requiresReview;
}

namespace {

struct DocumentTypeName {
    InvoiceAnalysis::DocumentType type;
    std::string_view raw;
};

// Rows must follow the enum's declaration order, because rawValue uses the type's numeric value as
// the index.
constexpr DocumentTypeName kDocumentTypes[] = {
    {InvoiceAnalysis::DocumentType::invoice, "invoice"},
    {InvoiceAnalysis::DocumentType::creditNote, "creditNote"},
    {InvoiceAnalysis::DocumentType::unknown, "unknown"},
};

}  // namespace

std::string_view rawValue(InvoiceAnalysis::DocumentType type) noexcept {
    return kDocumentTypes[static_cast<std::size_t>(type)].raw;
}

std::optional<InvoiceAnalysis::DocumentType> documentTypeFromRawValue(std::string_view raw) noexcept {
    for (const auto& entry : kDocumentTypes) {
        if (entry.raw == raw) return entry.type;
    }
    return std::nullopt;
}

}  // namespace codex_inference
