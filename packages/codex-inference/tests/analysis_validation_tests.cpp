// The analysis contract: which requests are within their limits, and which
// results are backed by the document text. A result passes whole and
// unchanged, or fails whole.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "codex_inference/inference_error.hpp"
#include "codex_inference/invoice_analysis.hpp"
#include "fake_agent.hpp"

using namespace codex_inference;
using codex_inference::testing::failureOf;
using ErrorKind = InferenceError::Kind;

namespace {

// The run of 1,025 Q stands in kInvoiceText, so the size cases quote real text: 512, 513 and 1,024
// Q are pieces of it, and the 1,025-byte evidence can fail only for its length, not for being
// absent. It has to be defined above kInvoiceText, because objects of one source file are
// initialised in the order of their definitions.
const std::string kQRun(1'025, 'Q');

// An invoice text that holds every piece of evidence the cases quote.
const std::string kInvoiceText =
    "Rechnung der Muster GmbH\n"
    "Rechnungsnummer: RE-2024-0042\n"
    "Datum: 2024-03-15\n"
    "Leistungsdatum 15.03.2024\n"
    "Bestellt am 15.3.2024, issued March 15, 2024\n"
    "Falsch: 2024-02-30 und 2024-2-5\n"
    "Fern 12024-03-05 und 0000-01-01\n"
    "Betrag in EUR\n"
    "Waehrung eur, Betrag in SEK\n"
    "Gesamtbetrag: 1234,50\n"
    "Summe 1.234,50\n"
    "Gutschrift -12.00 und -12,00\n"
    "Netto 12.00\n"
    "Gross 123456789012.00 and 1234567890123.00\n"
    "Caf\u00E9 Zentral\n" +
    kQRun + "\n";

// The allow-list is empty, so a result against this request passes only without a target; cases
// that need a target set allowedTargetIDs themselves.
InvoiceAnalysisRequest invoiceRequest() {
    return InvoiceAnalysisRequest{kInvoiceText, {}};
}

// The values go in by position, in the order of the struct's members. Each evidence is a literal
// piece of kInvoiceText, so a case that changes one field breaks one rule at most by that change.
// The amount already shows one conversion: the value 1234.50 is backed by 1234,50 in the text.
InvoiceAnalysis validAnalysis() {
    return InvoiceAnalysis{
        InvoiceAnalysis::DocumentType::invoice,
        {"Muster GmbH", "Rechnung der Muster GmbH"},
        {"2024-03-15", "Datum: 2024-03-15"},
        {"RE-2024-0042", "Rechnungsnummer: RE-2024-0042"},
        {"EUR", "Betrag in EUR"},
        {"1234.50", "Gesamtbetrag: 1234,50"},
        std::nullopt,
        0.9,
        false,
    };
}

// With no facts and no target there is nothing to back with evidence, so this result passes
// against any valid request. Tests fill in a single fact and can then put a failure down to that
// fact.
InvoiceAnalysis emptyAnalysis() {
    InvoiceAnalysis analysis;
    analysis.confidence = 0;
    return analysis;
}

// Field by field and byte by byte: nothing trimmed or normalised.
void expectIdentical(const InvoiceAnalysis& a, const InvoiceAnalysis& b) {
    EXPECT_EQ(a.documentType, b.documentType);
    // The strings are compared one by one because == on InvoiceFact takes canonically equal
    // spellings as the same and would miss a normalised value. A fact added to InvoiceAnalysis has
    // to be added to this list too, or it goes unchecked.
    for (auto fact : {&InvoiceAnalysis::issuer, &InvoiceAnalysis::invoiceDate, &InvoiceAnalysis::invoiceNumber,
                      &InvoiceAnalysis::currency, &InvoiceAnalysis::grossAmount}) {
        EXPECT_EQ((a.*fact).value, (b.*fact).value);
        EXPECT_EQ((a.*fact).evidence, (b.*fact).evidence);
    }
    EXPECT_EQ(a.targetID, b.targetID);
    // -0.0 == 0.0 holds, so the sign is compared on its own; without it, a confidence of -0 that
    // came back as 0 would go unnoticed.
    EXPECT_EQ(std::signbit(a.confidence), std::signbit(b.confidence));
    EXPECT_EQ(a.confidence, b.confidence);
    EXPECT_EQ(a.requiresReview, b.requiresReview);
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// The ids are short and all different, so the case of 33 ids can fail only for their number and
// not as duplicates.
std::vector<std::string> numberedIDs(std::size_t count) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back("target-" + std::to_string(i));
    return ids;
}

}  // namespace

// Each request is judged twice, by its own validate() and through validated() of an empty result,
// so that neither way in can skip the limits.
TEST(AnalysisValidation, RequestLimits) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> ids;
        bool valid;
    };
    // The prefix takes 9 bytes, so 16'384 - 9 = 16,375 letters x bring the text to exactly 16,384
    // bytes, and one more letter goes over the limit.
    const std::string fill = "Rechnung ";
    // The limits count bytes, not characters. 8,192 two-byte letters give 16,384 bytes and pass,
    // 8,193 give 16,386 and fail; an id of 64 such letters has 128 bytes and passes, one of 65 has
    // 130 and fails. Ids are duplicates when they are canonically equal, but case still tells them
    // apart. A single blank is a valid id, while a text of blanks alone, Unicode spaces included,
    // is refused.
    const Case cases[] = {
        {"16,384 bytes", fill + std::string(16'384 - fill.size(), 'x'), {}, true},
        {"16,385 bytes", fill + std::string(16'385 - fill.size(), 'x'), {}, false},
        {"8,192 two-byte letters", repeated("\u00E4", 8'192), {}, true},
        {"8,193 two-byte letters", repeated("\u00E4", 8'193), {}, false},
        {"blanks and line breaks only", " \n\t\r\n \u00A0\u2028\u3000 ", {}, false},
        {"empty", "", {}, false},
        {"short text with blanks around", "  \n Rechnung 42 \t\n", {}, true},
        {"not UTF-8", "Rechnung \xFF", {}, false},
        {"32 target ids", "Rechnung", numberedIDs(32), true},
        {"33 target ids", "Rechnung", numberedIDs(33), false},
        {"two equal ids", "Rechnung", {"a", "b", "a"}, false},
        {"two canonically equal ids", "Rechnung", {"Caf\u00E9", "Cafe\u0301"}, false},
        {"ids differing in case", "Rechnung", {"a", "A"}, true},
        {"an empty id", "Rechnung", {"a", ""}, false},
        {"128-byte id", "Rechnung", {std::string(128, 'i')}, true},
        {"129-byte id", "Rechnung", {std::string(129, 'i')}, false},
        {"id of 64 two-byte letters", "Rechnung", {repeated("\u00E4", 64)}, true},
        {"id of 65 two-byte letters", "Rechnung", {repeated("\u00E4", 65)}, false},
        {"one blank as an id", "Rechnung", {" "}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InvoiceAnalysisRequest request{c.text, c.ids};
        const auto requestFailure = failureOf([&] { request.validate(); });
        // The empty result breaks no result rule, so a failure here can only come from the
        // request.
        const auto resultFailure = failureOf([&] { emptyAnalysis().validated(request); });
        if (c.valid) {
            EXPECT_EQ(requestFailure, std::nullopt);
            EXPECT_EQ(resultFailure, std::nullopt);
        } else {
            // The kind is invalidRequest on both ways, so a caller of validated() can tell a bad
            // request from a bad result.
            EXPECT_EQ(requestFailure, ErrorKind::invalidRequest);
            EXPECT_EQ(resultFailure, ErrorKind::invalidRequest);
        }
    }
}

// Each case starts from the valid result and its request and applies one change, so the name of a
// failing case points at the rule concerned. The table works as the list of rules: a new rule
// needs a row that passes beside the row that fails.
TEST(AnalysisValidation, ResultRules) {
    using Change = std::function<void(InvoiceAnalysis&, InvoiceAnalysisRequest&)>;
    struct Case {
        const char* name;
        // The change receives the request as well, since some rules depend on the text or on the
        // allow-list and not on the result alone.
        Change change;
        bool valid;
    };
    // NaN compares false with everything, so a range check written as "below 0 or above 1" would
    // let it through; the NaN case guards against that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Many failing rows quote evidence that does stand in the text, so that only the rule under
    // test can refuse them. The date 2024-02-30 is quoted faithfully but is no calendar day.
    // 2024-03-15 is backed by itself or by 15.03.2024, but not by 15.3.2024 or March 15, 2024. The
    // amount needs a point, two decimals and at most 12 digits before them. Values ending in a
    // line feed are refused even where the evidence holds the same bytes, so the format has to
    // match to the very end.
    const Case cases[] = {
        {"the valid result", [](auto&, auto&) {}, true},
        {"all five facts empty, confidence 0",
         [](auto& a, auto&) { a = emptyAnalysis(); }, true},
        {"all five facts empty against another text",
         [](auto& a, auto& r) { a = emptyAnalysis(); r.text = "x"; }, true},
        // Value and evidence come together.
        {"value without evidence", [](auto& a, auto&) { a.invoiceNumber.evidence = ""; }, false},
        {"evidence without value", [](auto& a, auto&) { a.invoiceNumber.value = ""; }, false},
        {"empty fact with evidence", [](auto& a, auto&) { a.issuer = {"", "Rechnung"}; }, false},
        // Evidence is a verbatim quote of the text.
        {"evidence differing in case", [](auto& a, auto&) { a.issuer.evidence = "rechnung der Muster GmbH"; }, false},
        {"evidence differing by one blank", [](auto& a, auto&) { a.issuer.evidence = "Rechnung der  Muster GmbH"; }, false},
        {"evidence with a trailing blank", [](auto& a, auto&) { a.issuer.evidence = "Rechnung der Muster GmbH "; }, false},
        {"evidence not in the text", [](auto& a, auto&) { a.invoiceNumber = {"RE-2024-0042", "Nr. RE-2024-0042"}; }, false},
        {"evidence across a line break", [](auto& a, auto&) { a.issuer.evidence = "Muster GmbH\nRechnungsnummer"; }, true},
        // Issuer, number and currency are quoted in their evidence.
        {"issuer within its evidence", [](auto& a, auto&) { a.issuer = {"Muster GmbH", "Rechnung der Muster GmbH"}; }, true},
        {"issuer not within its evidence", [](auto& a, auto&) { a.issuer = {"Muster GmbH", "Rechnung"}; }, false},
        {"number not within its evidence", [](auto& a, auto&) { a.invoiceNumber = {"RE-2024-42", "Rechnungsnummer: RE-2024-0042"}; }, false},
        {"evidence with a combining mark against precomposed text",
         [](auto& a, auto&) { a.issuer = {"Cafe\u0301 Zentral", "Cafe\u0301 Zentral"}; }, true},
        {"precomposed value in decomposed evidence",
         [](auto& a, auto&) { a.issuer = {"Caf\u00E9", "Cafe\u0301 Zentral"}; }, true},
        {"a letter without its accent", [](auto& a, auto&) { a.issuer = {"Cafe", "Caf\u00E9 Zentral"}; }, false},
        // Currency.
        {"currency eur", [](auto& a, auto&) { a.currency = {"eur", "Waehrung eur"}; }, false},
        {"currency SEK", [](auto& a, auto&) { a.currency = {"SEK", "Betrag in SEK"}; }, false},
        {"currency EUR", [](auto& a, auto&) { a.currency = {"EUR", "Betrag in EUR"}; }, true},
        // Dates.
        {"date 2024-02-30", [](auto& a, auto&) { a.invoiceDate = {"2024-02-30", "Falsch: 2024-02-30"}; }, false},
        {"date 2024-2-5", [](auto& a, auto&) { a.invoiceDate = {"2024-2-5", "und 2024-2-5"}; }, false},
        {"date with evidence 15.03.2024", [](auto& a, auto&) { a.invoiceDate = {"2024-03-15", "15.03.2024"}; }, true},
        {"date with evidence Datum: 2024-03-15", [](auto& a, auto&) { a.invoiceDate = {"2024-03-15", "Datum: 2024-03-15"}; }, true},
        {"date with evidence 15.3.2024", [](auto& a, auto&) { a.invoiceDate = {"2024-03-15", "15.3.2024"}; }, false},
        {"date with evidence March 15, 2024", [](auto& a, auto&) { a.invoiceDate = {"2024-03-15", "March 15, 2024"}; }, false},
        {"date with a five-digit year", [](auto& a, auto&) { a.invoiceDate = {"12024-03-05", "Fern 12024-03-05"}; }, true},
        {"date in the year 0", [](auto& a, auto&) { a.invoiceDate = {"0000-01-01", "und 0000-01-01"}; }, false},
        {"date followed by a line feed", [](auto& a, auto&) { a.invoiceDate = {"2024-03-15\n", "Datum: 2024-03-15\n"}; }, false},
        // Amounts.
        {"amount 1234.5", [](auto& a, auto&) { a.grossAmount = {"1234.5", "Gesamtbetrag: 1234,50"}; }, false},
        {"amount 1234,50 as value", [](auto& a, auto&) { a.grossAmount = {"1234,50", "Gesamtbetrag: 1234,50"}; }, false},
        {"amount -12.00 with -12.00", [](auto& a, auto&) { a.grossAmount = {"-12.00", "-12.00"}; }, true},
        {"amount -12.00 with -12,00", [](auto& a, auto&) { a.grossAmount = {"-12.00", "und -12,00"}; }, true},
        {"amount with 12 digits", [](auto& a, auto&) { a.grossAmount = {"123456789012.00", "Gross 123456789012.00"}; }, true},
        {"amount with 13 digits", [](auto& a, auto&) { a.grossAmount = {"1234567890123.00", "and 1234567890123.00"}; }, false},
        {"amount 1234.50 against 1.234,50", [](auto& a, auto&) { a.grossAmount = {"1234.50", "Summe 1.234,50"}; }, false},
        {"amount 12.00 followed by a line feed", [](auto& a, auto&) { a.grossAmount = {"12.00\n", "Netto 12.00\n"}; }, false},
        {"amount 12.00", [](auto& a, auto&) { a.grossAmount = {"12.00", "Netto 12.00\n"}; }, true},
        {"amount with a plus sign", [](auto& a, auto&) { a.grossAmount = {"+12.00", "Netto 12.00"}; }, false},
        // Confidence.
        {"confidence 1", [](auto& a, auto&) { a.confidence = 1; }, true},
        {"confidence 1.0000001", [](auto& a, auto&) { a.confidence = 1.0000001; }, false},
        {"confidence -0.1", [](auto& a, auto&) { a.confidence = -0.1; }, false},
        {"confidence -0", [](auto& a, auto&) { a.confidence = -0.0; }, true},
        {"confidence NaN", [nan](auto& a, auto&) { a.confidence = nan; }, false},
        {"confidence infinity", [infinity](auto& a, auto&) { a.confidence = infinity; }, false},
        // Target identifiers.
        {"present empty target with an empty allow-list", [](auto& a, auto&) { a.targetID = ""; }, false},
        {"target in the allow-list",
         [](auto& a, auto& r) { a.targetID = "target-2"; r.allowedTargetIDs = {"target-1", "target-2"}; }, true},
        {"target outside the allow-list",
         [](auto& a, auto& r) { a.targetID = "target-3"; r.allowedTargetIDs = {"target-1", "target-2"}; }, false},
        {"target canonically equal to an allowed one",
         [](auto& a, auto& r) { a.targetID = "Cafe\u0301"; r.allowedTargetIDs = {"Caf\u00E9"}; }, true},
        // Sizes.
        {"value of 512 bytes", [](auto& a, auto&) { a.issuer = {std::string(512, 'Q'), std::string(1'024, 'Q')}; }, true},
        {"value of 513 bytes", [](auto& a, auto&) { a.issuer = {std::string(513, 'Q'), std::string(1'024, 'Q')}; }, false},
        {"evidence of 1,025 bytes", [](auto& a, auto&) { a.issuer = {"QQ", kQRun}; }, false},
        {"value that is not UTF-8", [](auto& a, auto&) { a.invoiceNumber = {"RE\xFF", "Rechnungsnummer: RE-2024-0042"}; }, false},
        // The request is checked first.
        {"invalid request", [](auto&, auto& r) { r.text = " "; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Result and request are built afresh for each case, because the change alters them in
        // place and must not leak into the next case.
        InvoiceAnalysis analysis = validAnalysis();
        InvoiceAnalysisRequest request = invoiceRequest();
        c.change(analysis, request);
        // This stays empty when validated() throws, which separates "no result" from a result that
        // has been altered.
        std::optional<InvoiceAnalysis> result;
        const auto failure = failureOf([&] { result = analysis.validated(request); });
        if (c.valid) {
            EXPECT_EQ(failure, std::nullopt);
            // EXPECT_EQ does not end the test, so the result may be missing here after an
            // unexpected failure. The comparison is with the changed analysis, which shows that
            // validated() returns its input and not a repaired copy.
            if (result) expectIdentical(*result, analysis);
        } else {
            // The expected kind depends on the request, which is asked directly. With the text "
            // ", the evidence of the valid result is missing as well, so both kinds of failure
            // would apply; invalidRequest has to win because the request is checked first.
            const bool requestIsInvalid = failureOf([&] { request.validate(); }).has_value();
            EXPECT_EQ(failure, requestIsInvalid ? ErrorKind::invalidRequest : ErrorKind::invalidOutput);
        }
    }
}

TEST(AnalysisValidation, TracedAmountsAndNumbersStandAtDigitBoundaries) {
    // Some quotes are short on purpose and occur inside longer numbers. "47" is found first in
    // 4711, where a digit follows, and then alone after "Kunde"; the one place where it stands
    // alone is enough. "234,50" occurs only behind "1.", so it has no such place and fails.
    const std::string text =
        "Gesamt: 1.234,50 EUR\n"
        "Summe 1234.50\n"
        "Betrag 99,90.\n"
        "CHF 1'250.00\n"
        "Pos 7 12,00\n"
        "Rechnung Nr. 4711\n"
        "Kunde 47\n"
        "Beleg Nr.0815-A\n"
        "Zeile 3.1.2024 15,-\n";
    struct Case {
        const char* name;
        // The pointer to member lets one table cover two facts whose boundary rules differ: a full
        // stop before 0815-A is harmless for a number, while the one before 234,50 in 1.234,50
        // makes the amount a mere tail.
        InvoiceFact InvoiceAnalysis::*fact;
        std::string value, evidence;
        bool passes;
    };
    const auto amount = &InvoiceAnalysis::grossAmount;
    const auto number = &InvoiceAnalysis::invoiceNumber;
    // An amount must be bounded in the evidence and also where the evidence stands in the text.
    // "234.50" quoted as its own evidence looks whole, but the text has it only inside 1234.50,
    // after the digit 1. In "99,90." the full stop ends a sentence, since no digit follows it, and
    // so the amount passes.
    const Case cases[] = {
        {"whole amount, decimal point", amount, "1234.50", "Summe 1234.50", true},
        {"whole amount as its own evidence", amount, "1234.50", "1234.50", true},
        {"decimal comma, full stop after it", amount, "99.90", "Betrag 99,90.", true},
        {"blank and a number before it", amount, "12.00", "Pos 7 12,00", true},
        {"grouped amount is not converted", amount, "1234.50", "Gesamt: 1.234,50 EUR", false},
        {"tail after the grouping point", amount, "234.50", "Gesamt: 1.234,50 EUR", false},
        {"shorter tail", amount, "34.50", "Gesamt: 1.234,50 EUR", false},
        {"tail in evidence cut from the text", amount, "4.50", "234,50", false},
        {"evidence itself cut after a separator", amount, "234.50", "234,50", false},
        {"evidence cut after a digit", amount, "234.50", "234.50", false},
        {"tail after an apostrophe grouping", amount, "250.00", "CHF 1'250.00", false},
        {"amount cut before a digit", amount, "2.00", "12,00", false},
        {"whole number", number, "4711", "Rechnung Nr. 4711", true},
        {"number where it stands alone elsewhere", number, "47", "47", true},
        {"number after a full stop", number, "0815-A", "Nr.0815-A", true},
        {"head of a number", number, "47", "Rechnung Nr. 4711", false},
        {"tail of a number", number, "711", "Nr. 4711", false},
        {"words and the head of a number", number, "Nr. 47", "Rechnung Nr. 4711", false},
        {"tail of a number before letters", number, "815-A", "Nr.0815-A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InvoiceAnalysis analysis = emptyAnalysis();
        // Only this one fact is filled, so an invalidOutput cannot come from another field.
        analysis.*c.fact = {c.value, c.evidence};
        const auto failure = failureOf([&] { analysis.validated(InvoiceAnalysisRequest{text, {}}); });
        // The explicit std::optional gives both branches a common type; nullopt and a bare
        // ErrorKind have none.
        EXPECT_EQ(failure, c.passes ? std::nullopt : std::optional(ErrorKind::invalidOutput));
    }
}

// A total grouped as documents group it: with each separator, the tail is
// no amount of the document, neither as the value nor as the evidence, and
// the whole grouped value is not converted; the same digits standing alone
// elsewhere ("234,50" in a column) are still evidence of 234.50.
TEST(AnalysisValidation, TheTailOfAGroupedAmountIsNoAmountOfTheDocument) {
    struct Grouping {
        const char* name;
        // The separator is a string because several take more than one byte in UTF-8: U+00A0 takes
        // two, and U+202F, U+2009 and U+2019 take three. Looking only at the single byte before
        // "234" would therefore not recognise them.
        std::string separator;
    };
    const Grouping groupings[] = {
        {"full stop", "."},
        {"apostrophe", "'"},
        {"space", " "},
        {"no-break space U+00A0", "\u00A0"},
        {"narrow no-break space U+202F", "\u202F"},
        {"thin space U+2009", "\u2009"},
        {"right single quotation mark U+2019", "\u2019"},
    };
    struct Case {
        const char* name;
        std::string value, evidence;
        bool passes;
    };
    for (const auto& grouping : groupings) {
        SCOPED_TRACE(grouping.name);
        const std::string grouped = "1" + grouping.separator + "234,50";
        const std::string total = "Gesamtbetrag: " + grouped + " EUR";
        // Blanks follow a word here and not a digit, so they group nothing and 234,50 stands
        // alone.
        const std::string column = "Netto          234,50";
        // The table is built inside the loop because the evidence contains the current separator.
        // All six rows are refused, since the request below holds nothing but the line of the
        // total.
        const Case cases[] = {
            {"tail as value, grouped evidence", "234.50", grouped, false},
            {"tail as value, the total's line", "234.50", total, false},
            {"tail as evidence", "234.50", "234,50", false},
            {"shorter tail as evidence", "34.50", "34,50", false},
            {"whole value", "1234.50", grouped, false},
            {"whole value, the total's line", "1234.50", total, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            InvoiceAnalysis analysis = emptyAnalysis();
            analysis.grossAmount = {c.value, c.evidence};
            const auto failure = failureOf([&] { analysis.validated(InvoiceAnalysisRequest{total + "\n", {}}); });
            EXPECT_EQ(failure, c.passes ? std::nullopt : std::optional(ErrorKind::invalidOutput));
        }
        InvoiceAnalysis alone = emptyAnalysis();
        // The text now has "234,50" twice, first as the tail of the total and then in the column.
        // The search must go on after the first place fails; stopping there would refuse an amount
        // the document really states.
        for (const std::string& evidence : {std::string("234,50"), column}) {
            SCOPED_TRACE("alone elsewhere: " + evidence);
            alone.grossAmount = {"234.50", evidence};
            const InvoiceAnalysisRequest request{total + "\n" + column + "\n", {}};
            EXPECT_EQ(failureOf([&] { alone.validated(request); }), std::nullopt);
        }
    }
}

// A row of amounts (net, tax, gross): the blank or space after one amount's
// decimals groups nothing, so each amount of the row is evidence of itself,
// with the row or with the amount alone as evidence. In the same rows a
// grouped amount keeps its tail refused, whatever groups it, and after it
// the next amount of the row stands as itself again.
TEST(AnalysisValidation, EachAmountOfARowIsEvidenceAndTheTailOfAGroupedOneIsNot) {
    const std::pair<const char*, std::string> spaces[] = {
        {"blank", " "},
        {"blanks of a column", "    "},
        {"no-break space U+00A0", "\u00A0"},
        {"narrow no-break space U+202F", "\u202F"},
        {"thin space U+2009", "\u2009"},
    };
    // The blank and the three Unicode spaces are in both lists, so some rounds use the same
    // character between amounts and inside one. In "15,97 1 234,50 100,00" only the digits around
    // a blank tell which of the two it is.
    const std::pair<const char*, std::string> groupings[] = {
        {"blank", " "},
        {"no-break space U+00A0", "\u00A0"},
        {"narrow no-break space U+202F", "\u202F"},
        {"thin space U+2009", "\u2009"},
        {"full stop", "."},
        {"apostrophe", "'"},
        {"right single quotation mark U+2019", "\u2019"},
    };
    // The amounts of a row, joined by the space between them.
    const auto row = [](std::initializer_list<std::string> amounts, const std::string& space) {
        std::string text;
        // The space goes in front of each amount but the first, so the row neither begins nor ends
        // with it.
        for (const auto& amount : amounts) text += (text.empty() ? "" : space) + amount;
        return text;
    };
    // Turns the amount as printed into the form a value must have, 84,03 into 84.03. The amount
    // must contain a comma: without one, find() returns npos and the index would be out of range.
    const auto value = [](std::string amount) {
        amount[amount.find(',')] = '.';
        return amount;
    };
    struct Case {
        std::string value, evidence;
        bool passes;
    };
    for (const auto& [spaceName, space] : spaces) {
        for (const auto& [groupingName, grouping] : groupings) {
            SCOPED_TRACE(std::string("between the amounts: ") + spaceName + ", grouped by: " + groupingName);
            // In "84,03 100,00" the digits "03 100" look like a group of three after a blank, but
            // 03 are the decimals of the amount before. A check that sees only the nearest digits
            // would refuse 100.00 here.
            const std::string two = "Summe " + row({"84,03", "100,00"}, space) + " EUR";
            const std::string three = row({"420,17", "79,83", "500,00"}, space);
            const std::string four = row({"12,50", "7,10", "200,00", "219,60"}, space);
            const std::string grouped = "1" + grouping + "234,50";
            const std::string withGrouped = "Gesamt " + row({"15,97", grouped, "100,00"}, space);
            // Two separators in a row, as in 1 234 567,89: the tail 567,89 has to be refused
            // although the digits right before it are themselves a group.
            const std::string chained = "Total " + row({"3,10", "1" + grouping + "234" + grouping + "567,89"}, space);
            const std::string text = two + "\nNetto MwSt Brutto\n" + three + "\n" + four + "\n" + withGrouped +
                                     "\n" + chained + "\nBetrag 99,90\n";
            std::vector<Case> cases;
            // Each line is paired with the amounts that stand in it whole. The grouped amounts of
            // the last two lines are left out, as their values are expected to fail and follow in
            // the table below.
            for (const auto& [line, amounts] :
                 {std::pair{two, std::vector<std::string>{"84,03", "100,00"}},
                  std::pair{three, std::vector<std::string>{"420,17", "79,83", "500,00"}},
                  std::pair{four, std::vector<std::string>{"12,50", "7,10", "200,00", "219,60"}},
                  std::pair{withGrouped, std::vector<std::string>{"15,97", "100,00"}},
                  std::pair{chained, std::vector<std::string>{"3,10"}}}) {
                for (const auto& amount : amounts) {
                    // Each amount is tried with its whole line and then on its own. The 12 amounts
                    // give 24 rows, and with the 10 below that makes 34 for each of the 35 pairs
                    // of space and grouping.
                    cases.push_back({value(amount), line, true});
                    cases.push_back({value(amount), amount, true});
                }
            }
            // The last two rows are the counterpart: a plain amount at the end of the same text
            // still passes, so the refusals above do not come from a text that refuses everything.
            const Case tailsAndALoneAmount[] = {
                {"234.50", withGrouped, false},
                {"234.50", grouped, false},
                {"234.50", "234,50", false},
                {"34.50", "34,50", false},
                {"1234.50", withGrouped, false},
                {"567.89", chained, false},
                {"567.89", "567,89", false},
                {"67.89", "67,89", false},
                {"99.90", "Betrag 99,90", true},
                {"99.90", "99,90", true},
            };
            cases.insert(cases.end(), std::begin(tailsAndALoneAmount), std::end(tailsAndALoneAmount));
            for (const auto& c : cases) {
                SCOPED_TRACE(c.value + " with the evidence \"" + c.evidence + "\"");
                InvoiceAnalysis analysis = emptyAnalysis();
                analysis.grossAmount = {c.value, c.evidence};
                EXPECT_EQ(failureOf([&] { analysis.validated(InvoiceAnalysisRequest{text, {}}); }),
                          c.passes ? std::nullopt : std::optional(ErrorKind::invalidOutput));
            }
        }
    }
}

// Spaces before and after an amount that group nothing: the amount stands
// there as itself.
TEST(AnalysisValidation, ASpaceThatGroupsNoDigitsLeavesTheAmountWhole) {
    const std::string text =
        "Menge 12 34,50\n"
        "Artikel 4711 567,00\n"
        "Pos 3 1234,00\n"
        "Summe:\u00A0890,10\u00A0EUR\n"
        "Rabatt 5\u2009-120,00\n";
    // Together the rows mark when a space groups: at most three digits before it and exactly three
    // after it, with no sign between. For 890,10 the evidence leaves the spaces out, so there the
    // surroundings are seen only in the text.
    const std::pair<std::string, std::string> amounts[] = {
        {"34.50", "12 34,50"},          // two digits after the blank: no group of three
        {"567.00", "4711 567,00"},      // four digits before the blank: no group
        {"1234.00", "Pos 3 1234,00"},   // four digits after the blank
        {"890.10", "890,10"},           // no-break spaces beside a colon and letters
        {"-120.00", "5\u2009-120,00"},  // a thin space between a digit and the sign
    };
    for (const auto& [value, evidence] : amounts) {
        SCOPED_TRACE(value);
        InvoiceAnalysis analysis = emptyAnalysis();
        analysis.grossAmount = {value, evidence};
        EXPECT_EQ(failureOf([&] { analysis.validated(InvoiceAnalysisRequest{text, {}}); }), std::nullopt);
    }
}

TEST(AnalysisValidation, AValidResultComesBackIdentical) {
    InvoiceAnalysis analysis = validAnalysis();
    analysis.documentType = InvoiceAnalysis::DocumentType::creditNote;
    // The text spells the name with the precomposed letter, so this evidence matches only by
    // canonical equivalence. It must come back as it was given and not in the spelling of the
    // text.
    analysis.issuer = {"Cafe\u0301 Zentral", "Cafe\u0301 Zentral"};  // stays decomposed
    // A blank is a valid id and stands in the allow-list below, so it must be neither trimmed nor
    // taken as absent.
    analysis.targetID = " ";
    analysis.confidence = 0.25;
    analysis.requiresReview = true;
    const InvoiceAnalysisRequest request{kInvoiceText, {" ", "other"}};
    const InvoiceAnalysis result = analysis.validated(request);
    // Both checks are needed: == accepts canonically equal spellings and would not notice a
    // normalised issuer, while expectIdentical compares the bytes.
    expectIdentical(result, analysis);
    EXPECT_EQ(result, analysis);
}

TEST(AnalysisValidation, FactsAndResultsCompareAsUnicodeText) {
    EXPECT_EQ((InvoiceFact{"Caf\u00E9", "x"}), (InvoiceFact{"Cafe\u0301", "x"}));
    EXPECT_FALSE((InvoiceFact{"Cafe", "x"}) == (InvoiceFact{"Caf\u00E9", "x"}));
    InvoiceAnalysis a = validAnalysis();
    InvoiceAnalysis b = validAnalysis();
    // An absent target and a present one differ, even when all else is equal.
    b.targetID = "t";
    EXPECT_FALSE(a == b);
    a.targetID = "t";
    EXPECT_EQ(a, b);
    // The targets are equal again by now, so the confidence is the only difference; it is compared
    // without any tolerance.
    b.confidence = 0.90000001;
    EXPECT_FALSE(a == b);
}
