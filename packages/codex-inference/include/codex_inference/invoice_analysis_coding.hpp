#pragma once
// The coded (JSON) form of InvoiceAnalysis: what the strict decoding of the
// agent's answer reads and what the analysis cache keeps. Member names are
// the field names; "targetID" is written only when there is one.
#include <string>
#include <string_view>

#include "codex_inference/invoice_analysis.hpp"
#include "codex_inference/json_value.hpp"

namespace codex_inference {

JSONValue jsonValue(const InvoiceAnalysis& analysis);
// Compact JSON text of jsonValue(analysis).
std::string encodeInvoiceAnalysis(const InvoiceAnalysis& analysis);

// The general reading: every member but "targetID" is required (absent and
// null both mean no target), each with its JSON type, and the document type
// one of its three names; members not listed are ignored. Anything else
// throws support::DecodingError.
InvoiceAnalysis invoiceAnalysisFromJSON(const JSONValue& value);
InvoiceAnalysis decodeInvoiceAnalysis(std::string_view text);

}  // namespace codex_inference
