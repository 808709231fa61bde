/*
 * Converts an invoice analysis to JSON and back. Encoding builds a JSONValue tree and hands it to
 * the JSON writer; decoding parses the text first and then picks the members out one at a time,
 * throwing a DecodingError that names the member at fault. Only presence and type are checked
 * here, so limits, evidence and allowed targets still need InvoiceAnalysis::validated afterwards.
 * Members with unknown names are ignored.
 */
#include "codex_inference/invoice_analysis_coding.hpp"

#include <string>
#include <utility>

#include "support/error.hpp"

namespace codex_inference {

namespace {

using support::DecodingError;

// The returned reference points into the object, so it must not outlive it. An absent member is
// reported as missing, whereas a present one of the wrong type is reported as corrupt by
// wrongType.
const JSONValue& required(const JSONValue::Object& object, std::string_view name) {
    const auto found = object.find(name);
    if (found == object.end()) throw DecodingError(DecodingError::Kind::missing, std::string(name));
    return found->second;
}

[[noreturn]] void wrongType(std::string_view name) {
    throw DecodingError(DecodingError::Kind::corrupt, std::string(name));
}

std::string requiredString(const JSONValue::Object& object, std::string_view name) {
    const auto* text = required(object, name).stringValue();
    if (!text) wrongType(name);
    return *text;
}

// Both texts must be present even for a fact that was not found; such a fact carries two empty
// strings. An error inside the fact names "value" or "evidence", not the fact.
InvoiceFact requiredFact(const JSONValue::Object& object, std::string_view name) {
    const auto* fact = required(object, name).objectValue();
    if (!fact) wrongType(name);
    return InvoiceFact{requiredString(*fact, "value"), requiredString(*fact, "evidence")};
}

JSONValue factValue(const InvoiceFact& fact) {
    return JSONValue::Object{{"value", fact.value}, {"evidence", fact.evidence}};
}

}  // namespace

JSONValue jsonValue(const InvoiceAnalysis& analysis) {
    JSONValue::Object members{
        {"documentType", rawValue(analysis.documentType)},
        {"issuer", factValue(analysis.issuer)},
        {"invoiceDate", factValue(analysis.invoiceDate)},
        {"invoiceNumber", factValue(analysis.invoiceNumber)},
        {"currency", factValue(analysis.currency)},
        {"grossAmount", factValue(analysis.grossAmount)},
        {"confidence", analysis.confidence},
        {"requiresReview", analysis.requiresReview},
    };
    // An absent target is left out of the object instead of being written as null; the decoder
    // accepts both forms.
    if (analysis.targetID) members.emplace("targetID", *analysis.targetID);
    return members;
}

std::string encodeInvoiceAnalysis(const InvoiceAnalysis& analysis) {
    return encodeJSON(jsonValue(analysis));
}

InvoiceAnalysis invoiceAnalysisFromJSON(const JSONValue& value) {
    const auto* object = value.objectValue();
    // The top-level value has no member name, so the error uses "analysis" in its place.
    if (!object) throw DecodingError(DecodingError::Kind::corrupt, "analysis");
    InvoiceAnalysis analysis;
    const auto type = documentTypeFromRawValue(requiredString(*object, "documentType"));
    // A string that is not a known document type counts as corrupt, just like a member of the
    // wrong type.
    if (!type) wrongType("documentType");
    analysis.documentType = *type;
    analysis.issuer = requiredFact(*object, "issuer");
    analysis.invoiceDate = requiredFact(*object, "invoiceDate");
    analysis.invoiceNumber = requiredFact(*object, "invoiceNumber");
    analysis.currency = requiredFact(*object, "currency");
    analysis.grossAmount = requiredFact(*object, "grossAmount");
    // This goes through member instead of required because the target is optional: absent and null
    // both leave it unset.
    if (const auto* target = value.member("targetID"); target && !target->isNull()) {
        const auto* text = target->stringValue();
        if (!text) wrongType("targetID");
        analysis.targetID = *text;
    }
    // Any JSON number passes here; the range 0 to 1 is enforced only by validated.
    const auto confidence = required(*object, "confidence").numberValue();
    if (!confidence) wrongType("confidence");
    analysis.confidence = *confidence;
    const auto requiresReview = required(*object, "requiresReview").boolValue();
    if (!requiresReview) wrongType("requiresReview");
    analysis.requiresReview = *requiresReview;
    return analysis;
}

InvoiceAnalysis decodeInvoiceAnalysis(std::string_view text) {
    return invoiceAnalysisFromJSON(decodeJSON(text));
}

}  // namespace codex_inference
