// The tagged structure text of a document whose tree fills the large budget
// of the semantic inventory: 43,689 paragraphs (262,140 of 262,144 nodes),
// and one paragraph more, which ends at the budget. For scale: opening the
// document, and qpdf reading every object's entries once.
#include <benchmark/benchmark.h>

#include <string>

#include <qpdf/QPDF.hh>

#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/tagged_structure_document.hpp"

namespace {

using media_compression::PDFCompressionCancellationContext;
using media_compression::SemanticPDFInventory;
namespace pdfmodel = media_compression::pdfmodel;

constexpr int kJustInside = 43689;

// Each document is built on first use only, so a scenario's peak memory
// holds no bytes of the other one.
const std::string& documentBytes(int paragraphs) {
    if (paragraphs == kJustInside) {
        static const std::string inside = media_compression::testing::taggedDocumentWithParagraphs(kJustInside);
        return inside;
    }
    static const std::string over = media_compression::testing::taggedDocumentWithParagraphs(kJustInside + 1);
    return over;
}

void BM_OpenDocument(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(pdfmodel::Document::openBytes(documentBytes(kJustInside)));
}
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);

void BM_QpdfReadsEveryObjectOnce(benchmark::State& state) {
    const auto document = pdfmodel::Document::openBytes(documentBytes(kJustInside));
    std::size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        for (auto& object : document->qpdf().getAllObjects())
            if (object.isDictionary()) entries += object.getDictAsMap().size();
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_QpdfReadsEveryObjectOnce)->Unit(benchmark::kMillisecond);

// The whole text, on the inventory the validator would hold, document opened once.
void taggedStructure(benchmark::State& state, int paragraphs) {
    const auto document = pdfmodel::Document::openBytes(documentBytes(paragraphs));
    SemanticPDFInventory inventory(*document, PDFCompressionCancellationContext::disabled());
    std::size_t length = 0;
    bool limited = false;
    for (auto _ : state) {
        try {
            length = inventory.taggedStructure().value_or("").size();
        } catch (const SemanticPDFInventory::Failure& failure) {
            limited = failure.failureCase() == SemanticPDFInventory::Failure::Case::limit;
        }
    }
    state.counters["paragraphs"] = paragraphs;
    state.counters["text_bytes"] = static_cast<double>(length);
    state.counters["limited"] = limited ? 1 : 0;
}

void BM_TaggedStructureJustInsideTheBudget(benchmark::State& state) { taggedStructure(state, kJustInside); }
BENCHMARK(BM_TaggedStructureJustInsideTheBudget)->Unit(benchmark::kMillisecond);

void BM_TaggedStructureJustOverTheBudget(benchmark::State& state) { taggedStructure(state, kJustInside + 1); }
BENCHMARK(BM_TaggedStructureJustOverTheBudget)->Unit(benchmark::kMillisecond);

}  // namespace
