#pragma once
// One document text and an answer that passes against it, as the agent
// would give it, for the tests that run whole analyses.
#include <string>

#include "codex_inference/invoice_analysis.hpp"

namespace codex_inference::testing {

inline InvoiceAnalysisRequest sampleRequest() {
    return {"Rechnung der Muster GmbH\nRechnungsnummer: RE-2024-0042\nDatum: 15.03.2024\nBetrag in EUR: 1234,50\n",
            {"target-a", "target-b"}};
}

inline std::string sampleAnswer() {
    return R"({"documentType":"invoice",)"
           R"("issuer":{"value":"Muster GmbH","evidence":"Rechnung der Muster GmbH"},)"
           R"("invoiceDate":{"value":"2024-03-15","evidence":"Datum: 15.03.2024"},)"
           R"("invoiceNumber":{"value":"RE-2024-0042","evidence":"RE-2024-0042"},)"
           R"("currency":{"value":"EUR","evidence":"Betrag in EUR"},)"
           R"("grossAmount":{"value":"1234.50","evidence":"EUR: 1234,50"},)"
           R"("targetID":"target-b","confidence":0.8,"requiresReview":false})";
}

}  // namespace codex_inference::testing
