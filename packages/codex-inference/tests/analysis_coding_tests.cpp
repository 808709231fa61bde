// The JSON form of an analysis as the cache keeps it, and the one error
// type of the client with its stored names and messages.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "codex_inference/inference_error.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "support/error.hpp"
#include "json_printing.hpp"

using namespace codex_inference;

namespace {

// Positional initialisation: the values must follow the declaration order of InvoiceAnalysis. The
// optional target is set, so the written form has all nine members, and the confidence is a whole
// number so that the number format can be checked too.
InvoiceAnalysis sampleAnalysis() {
    return InvoiceAnalysis{
        InvoiceAnalysis::DocumentType::creditNote,
        {"Muster GmbH", "Rechnung der Muster GmbH"},
        {"2024-03-15", "15.03.2024"},
        {"RE-1", "Nr. RE-1"},
        {"EUR", "EUR"},
        {"-12.00", "-12,00"},
        "target/1",
        1,
        true,
    };
}

// The nested shape in which each of the five facts is written: a value and the evidence for it,
// both strings.
JSONValue fact(const char* value, const char* evidence) {
    return JSONValue::Object{{"value", value}, {"evidence", evidence}};
}

}  // namespace

// Compares the tree first, then details of the text that a tree comparison would hide, then the
// way back from text to an equal analysis.
TEST(AnalysisCoding, WritesEveryMemberAndReadsItBack) {
    const InvoiceAnalysis analysis = sampleAnalysis();
    const JSONValue expected = JSONValue::Object{
        {"documentType", "creditNote"},
        {"issuer", fact("Muster GmbH", "Rechnung der Muster GmbH")},
        {"invoiceDate", fact("2024-03-15", "15.03.2024")},
        {"invoiceNumber", fact("RE-1", "Nr. RE-1")},
        {"currency", fact("EUR", "EUR")},
        {"grossAmount", fact("-12.00", "-12,00")},
        {"targetID", "target/1"},
        {"confidence", 1},
        {"requiresReview", true},
    };
    EXPECT_EQ(jsonValue(analysis), expected);
    const std::string text = encodeInvoiceAnalysis(analysis);
    // The comma in the search rules out 1.0 as well as longer numbers such as 10: a whole
    // confidence has to be written as a bare 1.
    EXPECT_NE(text.find("\"confidence\":1,"), std::string::npos) << text;
    // The slash must stand unescaped. JSON also permits \/, which would read back the same but
    // change the stored text.
    EXPECT_NE(text.find("\"targetID\":\"target/1\""), std::string::npos) << text;
    EXPECT_EQ(decodeInvoiceAnalysis(text), analysis);

    InvoiceAnalysis withoutTarget = analysis;
    withoutTarget.targetID.reset();
    // 0.875 is 7/8 and exact in binary, so the comparison after reading back needs no tolerance.
    withoutTarget.confidence = 0.875;
    const JSONValue written = jsonValue(withoutTarget);
    // An analysis without a target omits the member altogether instead of writing null; member()
    // gives a null pointer for a name that is not there.
    EXPECT_EQ(written.member("targetID"), nullptr);
    EXPECT_EQ(invoiceAnalysisFromJSON(written), withoutTarget);
    EXPECT_EQ(rawValue(InvoiceAnalysis::DocumentType::invoice), "invoice");
    EXPECT_EQ(rawValue(InvoiceAnalysis::DocumentType::unknown), "unknown");
}

// Writing omits a missing target, but an explicit null has to read the same way, since the schema
// for the agent's answer allows null there.
TEST(AnalysisCoding, AbsentAndNullTargetBothReadAsNone) {
    JSONValue value = jsonValue(sampleAnalysis());
    (*value.objectValue())["targetID"] = nullptr;
    EXPECT_FALSE(invoiceAnalysisFromJSON(value).targetID.has_value());
    value.objectValue()->erase("targetID");
    EXPECT_FALSE(invoiceAnalysisFromJSON(value).targetID.has_value());
}

// Eight of the nine members are walked through; targetID is left out of the list because it may be
// absent or null.
TEST(AnalysisCoding, TheGeneralReadingRequiresEveryListedMemberWithItsType) {
    const JSONValue complete = jsonValue(sampleAnalysis());
    for (const char* name : {"documentType", "issuer", "invoiceDate", "invoiceNumber", "currency", "grossAmount",
                             "confidence", "requiresReview"}) {
        SCOPED_TRACE(name);
        // Each round starts from a fresh copy of the complete value, so exactly one member is
        // wrong at a time and the failure can be put down to it.
        JSONValue missing = complete;
        missing.objectValue()->erase(name);
        EXPECT_THROW(invoiceAnalysisFromJSON(missing), support::DecodingError);
        JSONValue null = complete;
        (*null.objectValue())[name] = nullptr;
        EXPECT_THROW(invoiceAnalysisFromJSON(null), support::DecodingError);
    }
    struct Case {
        const char* member;
        JSONValue value;
    };
    // Nothing is converted: names of document types are case-sensitive, true is no number, 1 is no
    // boolean and "0.9" is no confidence. A fact must be an object with both strings, not a bare
    // string or a pair in an array. targetID may be missing, but if it holds something other than
    // null it must be a string.
    const Case wrong[] = {
        {"documentType", "receipt"},
        {"documentType", "Invoice"},
        {"documentType", 1},
        {"issuer", "Muster GmbH"},
        {"issuer", JSONValue::Object{{"value", "Muster GmbH"}}},
        {"issuer", JSONValue::Object{{"value", 1}, {"evidence", "1"}}},
        {"issuer", JSONValue::Array{"Muster GmbH", "Rechnung"}},
        {"targetID", 7},
        {"confidence", "0.9"},
        {"confidence", true},
        {"requiresReview", 1},
        {"requiresReview", "true"},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(::testing::Message() << c.member << " = " << encodeJSON(c.value));
        JSONValue value = complete;
        (*value.objectValue())[c.member] = c.value;
        EXPECT_THROW(invoiceAnalysisFromJSON(value), support::DecodingError);
    }
    // A wrong top-level type and text that is not complete JSON both end in the same
    // DecodingError, so a caller has one type to catch.
    EXPECT_THROW(invoiceAnalysisFromJSON(JSONValue::Array()), support::DecodingError);
    EXPECT_THROW(decodeInvoiceAnalysis("{"), support::DecodingError);
}

// Extra members are tolerated at the top level and inside a fact. AnalysisSchema::decode refuses
// both, so the two readings must not be swapped for each other.
TEST(AnalysisCoding, UnknownMembersAreIgnoredByTheGeneralReading) {
    JSONValue value = jsonValue(sampleAnalysis());
    (*value.objectValue())["notes"] = "free text";
    (*(*value.objectValue())["issuer"].objectValue())["page"] = 1;
    EXPECT_EQ(invoiceAnalysisFromJSON(value), sampleAnalysis());
}

TEST(CodexInferenceError, CasesInOrderWithTheirNamesAndMessages) {
    using Kind = InferenceError::Kind;
    struct Case {
        Kind kind;
        const char* raw;
        const char* message;
    };
    // The order of the rows is part of the test: the row index is the expected code, so busy has
    // to be 4 and outcomeUnknown 12. Inserting or moving a kind shifts the codes of those after
    // it.
    const Case cases[] = {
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
    std::unordered_set<InferenceError> distinct;
    int position = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const InferenceError error(c.kind);
        EXPECT_EQ(error.code(), position++);
        EXPECT_EQ(error.domain(), kInferenceErrorDomain);
        EXPECT_EQ(error.rawValue(), c.raw);
        EXPECT_EQ(rawValue(c.kind), c.raw);
        EXPECT_EQ(error.description(), c.message);
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_EQ(message(c.kind), c.message);
        const auto readBack = InferenceError::fromRawValue(c.raw);
        ASSERT_TRUE(readBack.has_value());
        EXPECT_EQ(readBack->kind(), c.kind);
        EXPECT_EQ(*readBack, error);
        // Equal errors must hash equally, or the unordered set below would keep both copies.
        EXPECT_EQ(std::hash<InferenceError>{}(*readBack), std::hash<InferenceError>{}(error));
        distinct.insert(error);
        distinct.insert(*readBack);
    }
    // Each of the 13 kinds went in twice, once built from its kind and once read from its name; 13
    // entries remain only if the two copies are equal and different kinds are not.
    EXPECT_EQ(distinct.size(), std::size(cases));
    // Stored names match only in full: an added character, another case, a trailing blank or a
    // type prefix gives no error value at all instead of the nearest one.
    for (const char* unknown : {"busy2", "Busy", "busy ", "", "InferenceError.busy"}) {
        EXPECT_FALSE(InferenceError::fromRawValue(unknown).has_value()) << unknown;
    }
    EXPECT_FALSE(InferenceError(Kind::busy) == InferenceError(Kind::interrupted));
}
