// The content lexer over 100 MB of decoded page content (text, paths,
// strings, an inline image now and then); goal: at least 300 MB/s.
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include <benchmark/benchmark.h>

#include "media_compression/pdf_content_token_budget.hpp"

namespace {

const std::string& hundredMegabytes() {
    static const std::string content = [] {
        // The inline image needs exactly four data bytes: 2 x 2 pixels, one gray component of 8
        // bits each. Changing /W or /H means changing the bytes too. The space after \x04 also
        // ends the hex escape in C++.
        const std::string page =
            "q 1 0 0 1 72 720 cm BT /F1 11.5 Tf 0 0 Td [(Rechnung Nr. 2024-0815) -250 (vom 12.03.2024)] TJ ET Q\n"
            "0.5 w 72 700 m 523 700 l S 0.95 g 72 600 451 80 re f 0 g\n"
            "BT /F2 9 Tf 72 680 Td (Betrag \\(netto\\): 100,00 EUR) Tj T* <4265747261673a> Tj ET\n"
            "% a comment line\n"
            "q 10 0 0 10 500 50 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI Q\n"
            "/GS0 gs /Span << /MCID 3 >> BDC 100 100 m 150 150 200 100 250 150 c h f* EMC\n";
        std::string text;
        // Whole pages are appended, so the text can end up to one page past 100,000,000 bytes; the
        // extra room avoids a reallocation.
        text.reserve(100'000'000 + page.size());
        while (text.size() < 100'000'000) text += page;
        return text;
    }();
    return content;
}

void lexHundredMegabytes(benchmark::State& state) {
    const auto& content = hundredMegabytes();
    // A view, not a copy: the static string outlives it.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    const auto never = media_compression::PDFCompressionCancellationContext::disabled();
    for (auto _ : state) {
        const auto inspection =
            media_compression::PDFContentTokenBudget::inspect(bytes, std::numeric_limits<std::int64_t>::max(), never);
        benchmark::DoNotOptimize(inspection);
        // A refusal is reported as an error, since otherwise a run that gave up early would look
        // fast.
        if (!inspection) state.SkipWithError("the content was refused");
    }
    // Uses the real content size, which includes the overshoot of the last page.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(content.size()));
}

}  // namespace

BENCHMARK(lexHundredMegabytes)->Unit(benchmark::kMillisecond);
