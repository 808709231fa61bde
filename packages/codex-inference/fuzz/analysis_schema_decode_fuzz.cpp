// Any bytes as the agent's answer to a fixed invoice text. The strict
// decoding either refuses the answer with an InferenceError or returns an
// analysis that passes validation unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codex_inference/analysis_schema.hpp"
#include "codex_inference/inference_error.hpp"

using namespace codex_inference;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const InvoiceAnalysisRequest request{
        "Rechnung der Muster GmbH\nRechnungsnummer: RE-2024-0042\nDatum: 15.03.2024\n"
        "Gesamtbetrag: 1.234,50 EUR\nBetrag in EUR: 1234,50\nCaf\u00E9 Zentral, M\u00FCnchen\n",
        {"target-1", "target-2"}};
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    try {
        const InvoiceAnalysis analysis = AnalysisSchema::decode(answer, request);
        if (!(analysis.validated(request) == analysis)) std::abort();
    } catch (const InferenceError& error) {
        if (error.kind() != InferenceError::Kind::invalidOutput) std::abort();
    }
    return 0;
}
