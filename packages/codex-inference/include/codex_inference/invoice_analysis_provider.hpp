#pragma once
// An analysis back end. The inbox's analysis workflow is written against
// this interface alone: any back end that returns only results that passed
// InvoiceAnalysis::validated for the same request, and reports failures as
// InferenceError, can take the place of the agent.
#include <stop_token>

#include "codex_inference/invoice_analysis.hpp"

namespace codex_inference {

class InvoiceAnalysisProvider {
public:
    virtual ~InvoiceAnalysisProvider() = default;

    // Runs the whole analysis on the calling thread and blocks until it
    // ends. A stop request cancels it.
    virtual InvoiceAnalysis analyze(const InvoiceAnalysisRequest& request, std::stop_token stop) = 0;
};

}  // namespace codex_inference
