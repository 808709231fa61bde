/*
 * Defines the one JSON shape an answer may have and turns an answer of that shape into an
 * InvoiceAnalysis. The schema sent to the agent and the check on its reply both draw on keys(), so
 * a member name added to the lists reaches both. decode() goes from the size limit through parsing
 * and exact member names to the typed conversion, and last to the checks that need the request.
 * Answers that fail to parse, match or convert end as invalidOutput.
 */
#include "codex_inference/analysis_schema.hpp"

#include <array>
#include <cstddef>

#include "codex_inference/inference_error.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "support/error.hpp"

namespace codex_inference {

namespace {

// Counted in bytes and checked before parsing: 16,384 bytes pass, 16,385 are refused.
constexpr std::size_t kAnswerLimit = 16'384;
constexpr std::array<std::string_view, 5> kFactMembers = {"issuer", "invoiceDate", "invoiceNumber", "currency",
                                                           "grossAmount"};
constexpr std::array<std::string_view, 4> kOtherMembers = {"documentType", "targetID", "confidence",
                                                           "requiresReview"};

[[noreturn]] void refuse() {
    throw InferenceError(InferenceError::Kind::invalidOutput);
}

// Whether the object's member names are exactly the given set.
template <typename Names>
bool hasExactlyMembers(const JSONValue::Object& object, const Names& names) {
    // Equal sizes plus every name found means that nothing extra is present, provided names holds
    // no duplicates. A fact with "value", "evidence" and "note" fails here, 3 against 2.
    if (object.size() != names.size()) return false;
    for (const auto& name : names) {
        if (object.find(name) == object.end()) return false;
    }
    return true;
}

// Both members are plain strings and required, so an unknown fact is written as two empty strings,
// not as null or a missing member.
JSONValue factSchema() {
    const JSONValue stringType = JSONValue::Object{{"type", "string"}};
    return JSONValue::Object{
        {"type", "object"},
        {"additionalProperties", false},
        {"properties", JSONValue::Object{{"value", stringType}, {"evidence", stringType}}},
        {"required", JSONValue::Array{"value", "evidence"}},
    };
}

}  // namespace

const std::set<std::string, std::less<>>& AnalysisSchema::keys() {
    // Built once, at the first call, which the language makes safe between threads; the reference
    // stays valid afterwards.
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> made(kFactMembers.begin(), kFactMembers.end());
        made.insert(kOtherMembers.begin(), kOtherMembers.end());
        return made;
    }();
    return names;
}

JSONValue AnalysisSchema::json() {
    JSONValue::Object properties;
    const JSONValue fact = factSchema();
    for (const auto name : kFactMembers) properties.emplace(name, fact);
    properties.emplace("documentType",
                       JSONValue::Object{{"type", "string"}, {"enum", JSONValue::Array{"invoice", "creditNote", "unknown"}}});
    // The value may be null, but the member itself must be there, because required lists every
    // key.
    properties.emplace("targetID", JSONValue::Object{{"type", JSONValue::Array{"string", "null"}}});
    properties.emplace("confidence", JSONValue::Object{{"type", "number"}, {"minimum", 0}, {"maximum", 1}});
    properties.emplace("requiresReview", JSONValue::Object{{"type", "boolean"}});

    // Sorted by character code: the set's order.
    JSONValue::Array required;
    for (const auto& name : keys()) required.emplace_back(name);

    return JSONValue::Object{
        {"type", "object"},
        {"additionalProperties", false},
        {"properties", std::move(properties)},
        {"required", std::move(required)},
    };
}

InvoiceAnalysis AnalysisSchema::decode(std::string_view answer, const InvoiceAnalysisRequest& request) {
    if (answer.size() > kAnswerLimit) refuse();
    JSONValue value;
    try {
        value = decodeJSON(answer);
    } catch (const support::DecodingError&) {
        // Only decoding errors become invalidOutput; other exceptions pass through unchanged.
        refuse();
    }
    const auto* object = value.objectValue();
    if (!object || !hasExactlyMembers(*object, keys())) refuse();
    for (const auto name : kFactMembers) {
        // find() cannot miss here, because the check above has proved that every key is present.
        // Keep that order, or this would dereference end().
        const auto* fact = object->find(name)->second.objectValue();
        if (!fact || !hasExactlyMembers(*fact, std::array<std::string_view, 2>{"value", "evidence"})) refuse();
    }
    InvoiceAnalysis analysis;
    try {
        analysis = invoiceAnalysisFromJSON(value);
    } catch (const support::DecodingError&) {
        refuse();
    }
    return analysis.validated(request);
}

}  // namespace codex_inference
