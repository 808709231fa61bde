#pragma once
// The shape of the agent's answer, on both sides of the exchange: the JSON
// schema handed to the agent with the analysis turn, and the strict reading
// of the answer, which accepts exactly that shape and nothing it would have
// to repair.
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "codex_inference/invoice_analysis.hpp"
#include "codex_inference/json_value.hpp"

namespace codex_inference {

struct AnalysisSchema {
    AnalysisSchema() = delete;

    // The nine member names of an answer: the five facts, "documentType",
    // "targetID", "confidence" and "requiresReview". Made once, then shared.
    static const std::set<std::string, std::less<>>& keys();

    // The JSON schema of an answer, built anew on each call.
    static JSONValue json();

    // The analysis the answer text holds, validated against the request.
    // The answer must be at most 16,384 bytes of one JSON object with
    // exactly the nine members, each fact an object of exactly "value" and
    // "evidence"; it is never trimmed or repaired. Throws InferenceError:
    // invalidOutput for any fault of the answer, invalidRequest for a
    // request beyond its limits.
    static InvoiceAnalysis decode(std::string_view answer, const InvoiceAnalysisRequest& request);
};

}  // namespace codex_inference
