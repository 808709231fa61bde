#include <benchmark/benchmark.h>

#include <string>

#include "document_workflow/invoice_excerpt.hpp"

// The excerpt is made once per AI analysis, from a document text of any
// size; a megabyte of invoice lines, a keyword on every few of them.
namespace {

std::string megabyteOfInvoiceLines() {
    std::string text;
    for (int i = 0; text.size() < 1'000'000; ++i) {
        text += "Position " + std::to_string(i) + "  Dedicated Server AX41, M\u00E4rz 2024  39,00 EUR\n";
        if (i % 7 == 0) text += "Gesamtbetrag bisher 273,00 EUR\n";
    }
    return text;
}

void BM_InvoiceExcerptOneMegabyte(benchmark::State& state) {
    const std::string text = megabyteOfInvoiceLines();
    for (auto _ : state) {
        auto excerpt = document_workflow::InvoiceExcerpt::make(text, 12'000);
        benchmark::DoNotOptimize(excerpt);
    }
}
BENCHMARK(BM_InvoiceExcerptOneMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
