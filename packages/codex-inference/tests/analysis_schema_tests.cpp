// The schema handed to the agent, and the strict reading of its answer:
// exactly the prescribed shape, then the typed reading, then validation.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codex_inference/analysis_schema.hpp"
#include "codex_inference/inference_error.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "json_printing.hpp"

using namespace codex_inference;
using ErrorKind = InferenceError::Kind;

namespace {

// The list of allowed targets is empty, so an answer passes against this request only with a null
// targetID. The text matters to the byte, because evidence is looked up in it.
const InvoiceAnalysisRequest kRequest{
    "Rechnung der Muster GmbH\nRechnungsnummer: RE-2024-0042\nDatum: 15.03.2024\nBetrag in EUR: 1234,50\n", {}};

// A well-formed answer that passes against kRequest, as an agent might
// lay it out.
constexpr const char* kPrettyAnswer = R"({
    "documentType": "invoice",
    "issuer": {"value": "Muster GmbH", "evidence": "Rechnung der Muster GmbH"},
    "invoiceDate": {"value": "2024-03-15", "evidence": "Datum: 15.03.2024"},
    "invoiceNumber": {"value": "RE-2024-0042", "evidence": "RE-2024-0042"},
    "currency": {"value": "EUR", "evidence": "Betrag in EUR"},
    "grossAmount": {"value": "1234.50", "evidence": "EUR: 1234,50"},
    "targetID": null,
    "confidence": 0.8,
    "requiresReview": false
})";

// Parsed anew on each call, so a test can change its copy without affecting another.
JSONValue validAnswer() {
    return decodeJSON(kPrettyAnswer);
}

// Applies one change to the parsed valid answer and encodes it again. The change works on the
// object in place, so each case states only what differs from an answer known to pass.
std::string answerWith(const std::function<void(JSONValue::Object&)>& change) {
    JSONValue answer = validAnswer();
    change(*answer.objectValue());
    return encodeJSON(answer);
}

// Turns the outcome of a decode into a value the table can compare: no value means the answer was
// accepted. Only InferenceError is caught; another exception type, such as a DecodingError leaking
// out of the typed reading, escapes and fails the test.
std::optional<ErrorKind> decodingFailureOf(std::string_view answer, const InvoiceAnalysisRequest& request = kRequest) {
    try {
        AnalysisSchema::decode(answer, request);
    } catch (const InferenceError& error) {
        return error.kind();
    }
    return std::nullopt;
}

}  // namespace

TEST(AnalysisSchema, KeysAreTheNineMemberNames) {
    const std::set<std::string, std::less<>> expected{"issuer",   "invoiceDate", "invoiceNumber",
                                                      "currency", "grossAmount", "documentType",
                                                      "targetID", "confidence",  "requiresReview"};
    EXPECT_EQ(AnalysisSchema::keys(), expected);
    // Equal addresses show that the set is one shared object, not rebuilt on each call, so
    // references to it stay usable.
    EXPECT_EQ(&AnalysisSchema::keys(), &AnalysisSchema::keys());
}

TEST(AnalysisSchema, SchemaEqualsTheGoldenValue) {
    // Written in an order of its own: only the arrays' order counts.
    const JSONValue golden = decodeJSON(R"({
        "required": ["confidence", "currency", "documentType", "grossAmount", "invoiceDate",
                     "invoiceNumber", "issuer", "requiresReview", "targetID"],
        "type": "object",
        "properties": {
            "requiresReview": {"type": "boolean"},
            "confidence": {"maximum": 1, "minimum": 0, "type": "number"},
            "targetID": {"type": ["string", "null"]},
            "documentType": {"enum": ["invoice", "creditNote", "unknown"], "type": "string"},
            "grossAmount": {"required": ["value", "evidence"], "additionalProperties": false, "type": "object",
                            "properties": {"evidence": {"type": "string"}, "value": {"type": "string"}}},
            "currency": {"required": ["value", "evidence"], "additionalProperties": false, "type": "object",
                         "properties": {"evidence": {"type": "string"}, "value": {"type": "string"}}},
            "invoiceNumber": {"required": ["value", "evidence"], "additionalProperties": false, "type": "object",
                              "properties": {"evidence": {"type": "string"}, "value": {"type": "string"}}},
            "invoiceDate": {"required": ["value", "evidence"], "additionalProperties": false, "type": "object",
                            "properties": {"evidence": {"type": "string"}, "value": {"type": "string"}}},
            "issuer": {"required": ["value", "evidence"], "additionalProperties": false, "type": "object",
                       "properties": {"evidence": {"type": "string"}, "value": {"type": "string"}}}
        },
        "additionalProperties": false
    })");
    const JSONValue schema = AnalysisSchema::json();
    EXPECT_EQ(schema, golden);
    // Parsed back from its own text, as the agent receives it.
    const std::string text = encodeJSON(schema);
    EXPECT_EQ(decodeJSON(text), golden);
    // The bounds must reach the agent as whole numbers. This search alone would also match 0.0,
    // which is why the search for "0." below has to find nothing.
    EXPECT_NE(text.find("\"minimum\":0"), std::string::npos) << text;
    EXPECT_NE(text.find("\"maximum\":1"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"minimum\":0."), std::string::npos) << text;
    // All nine members are required, in alphabetical order. targetID is among them although it may
    // be null: the agent has to state that there is no target, not leave it out.
    const JSONValue::Array required{"confidence", "currency",       "documentType", "grossAmount", "invoiceDate",
                                    "invoiceNumber", "issuer", "requiresReview", "targetID"};
    EXPECT_EQ(*schema.member("required")->arrayValue(), required);
    EXPECT_EQ(*schema.member("additionalProperties"), JSONValue(false));
    // The five facts share one shape. Unlike the outer list, their required array is not
    // alphabetical: value comes before evidence, and array comparison depends on that order.
    for (const char* name : {"issuer", "invoiceDate", "invoiceNumber", "currency", "grossAmount"}) {
        const JSONValue* fact = schema.member("properties")->member(name);
        // Asserts instead of expecting, because the next lines dereference the pointer.
        ASSERT_NE(fact, nullptr) << name;
        EXPECT_EQ(*fact->member("additionalProperties"), JSONValue(false)) << name;
        EXPECT_EQ(*fact->member("required"), JSONValue(JSONValue::Array{"value", "evidence"})) << name;
    }
}

// Each row names one answer and the failure it must give, with no value for acceptance. Refusals
// in this table are all invalidOutput, whether the size, the JSON, the shape, a type or the
// evidence is at fault.
TEST(AnalysisSchema, StrictDecoding) {
    struct Case {
        const char* name;
        std::string answer;
        std::optional<ErrorKind> failure;
    };
    // The compact form, which is far shorter than the limit; the padding counts below subtract its
    // unsigned size and would wrap around if it were longer.
    const std::string valid = encodeJSON(validAnswer());
    // The limit counts bytes including surrounding whitespace, so one space more than 16,384
    // refuses an otherwise valid answer. " RE-2024-0042" passes untrimmed because the text has
    // that blank after the colon, while "Muster AG" occurs nowhere in it. In the row with a name
    // given twice, substr(1) drops the opening brace, giving {"confidence":7, followed by the
    // valid members; it passes because the later 0.8 replaces the 7, which is above the schema's
    // maximum of 1.
    const Case cases[] = {
        {"a valid answer", valid, std::nullopt},
        {"a valid answer with whitespace around", " \n" + valid + "\n\t ", std::nullopt},
        {"exactly 16,384 bytes", valid + std::string(16'384 - valid.size(), ' '), std::nullopt},
        {"16,385 bytes of valid JSON", valid + std::string(16'385 - valid.size(), ' '), ErrorKind::invalidOutput},
        {"in code fences", "```json\n" + valid + "\n```", ErrorKind::invalidOutput},
        {"a sentence before the JSON", "Here is the analysis: " + valid, ErrorKind::invalidOutput},
        {"text after the JSON", valid + " Done.", ErrorKind::invalidOutput},
        {"two objects", valid + valid, ErrorKind::invalidOutput},
        {"empty", "", ErrorKind::invalidOutput},
        {"a top-level array", "[" + valid + "]", ErrorKind::invalidOutput},
        {"a top-level string", "\"invoice\"", ErrorKind::invalidOutput},
        {"a top-level null", "null", ErrorKind::invalidOutput},
        {"targetID missing", answerWith([](auto& o) { o.erase("targetID"); }), ErrorKind::invalidOutput},
        {"targetID null", answerWith([](auto& o) { o["targetID"] = nullptr; }), std::nullopt},
        {"targetID not allowed", answerWith([](auto& o) { o["targetID"] = "t"; }), ErrorKind::invalidOutput},
        {"a fact missing", answerWith([](auto& o) { o.erase("currency"); }), ErrorKind::invalidOutput},
        {"an extra top-level member", answerWith([](auto& o) { o["notes"] = "x"; }), ErrorKind::invalidOutput},
        {"an extra member in a fact", answerWith([](auto& o) { (*o["issuer"].objectValue())["page"] = 1; }),
         ErrorKind::invalidOutput},
        {"a fact without evidence member", answerWith([](auto& o) { o["issuer"].objectValue()->erase("evidence"); }),
         ErrorKind::invalidOutput},
        {"a fact given as a string", answerWith([](auto& o) { o["issuer"] = "Muster GmbH"; }), ErrorKind::invalidOutput},
        {"a fact value that is a number",
         answerWith([](auto& o) { o["grossAmount"] = JSONValue::Object{{"value", 1234.5}, {"evidence", "1234,50"}}; }),
         ErrorKind::invalidOutput},
        {"documentType receipt", answerWith([](auto& o) { o["documentType"] = "receipt"; }), ErrorKind::invalidOutput},
        {"confidence as the string 0.9", answerWith([](auto& o) { o["confidence"] = "0.9"; }), ErrorKind::invalidOutput},
        {"confidence as the number 1", answerWith([](auto& o) { o["confidence"] = 1; }), std::nullopt},
        {"requiresReview as a number", answerWith([](auto& o) { o["requiresReview"] = 0; }), ErrorKind::invalidOutput},
        {"evidence not in the text",
         answerWith([](auto& o) { o["issuer"] = JSONValue::Object{{"value", "Muster"}, {"evidence", "Muster AG"}}; }),
         ErrorKind::invalidOutput},
        {"a value not trimmed",
         answerWith([](auto& o) { o["invoiceNumber"] = JSONValue::Object{{"value", " RE-2024-0042"}, {"evidence", " RE-2024-0042"}}; }),
         std::nullopt},
        {"a name given twice keeps the last value",
         "{\"confidence\":7," + valid.substr(1), std::nullopt},
        {"pretty-printed", kPrettyAnswer, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodingFailureOf(c.answer), c.failure);
    }
    std::string broken = valid;
    // Swaps the six bytes of "Muster" for six others, so only the encoding breaks and the JSON
    // around it stays intact. The byte FC is ü in Latin-1 but can never occur in UTF-8. The search
    // includes the closing quote and so lands inside a string of the issuer.
    broken.replace(broken.find("Muster GmbH\""), 6, "M\xFCster");
    EXPECT_EQ(decodingFailureOf(broken), ErrorKind::invalidOutput);
}

TEST(AnalysisSchema, DecodingReturnsTheValidatedAnalysis) {
    const InvoiceAnalysis analysis = AnalysisSchema::decode(encodeJSON(validAnswer()), kRequest);
    // The strict path must return exactly what the general reading makes of the same answer: its
    // additional checks refuse, but do not alter values.
    EXPECT_EQ(analysis, invoiceAnalysisFromJSON(validAnswer()));
    EXPECT_EQ(analysis.invoiceDate.value, "2024-03-15");
    EXPECT_FALSE(analysis.targetID.has_value());
    // 0.8 has no exact binary form, so this exact comparison also requires that encoding and
    // parsing the answer lose no digits.
    EXPECT_EQ(analysis.confidence, 0.8);

    // A request beyond its limits is the request's fault, not the answer's.
    const InvoiceAnalysisRequest blank{" \n", {}};
    // The answer is the valid one, so the refusal can only come from the request, whose text is
    // nothing but whitespace. The same request is used for the overlong answer below, where
    // invalidOutput shows that the answer's size is checked before the request.
    EXPECT_EQ(decodingFailureOf(encodeJSON(validAnswer()), blank), ErrorKind::invalidRequest);
    // Too long is refused before reading, whatever the request.
    EXPECT_EQ(decodingFailureOf(std::string(16'385, ' '), blank), ErrorKind::invalidOutput);
}
