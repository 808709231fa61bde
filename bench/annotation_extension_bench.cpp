// The private-annotation fingerprint of a dictionary with two Flate streams
// of 60 MiB of zeros each (decoded one at a time, 120 MiB hashed), against
// opening the document alone; bench/run.d/annotation-extension.sh compares
// the peak memory of the two.
#include <benchmark/benchmark.h>

#include <string>

#include "media_compression/pdf_annotation_extension_inventory.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

#include <qpdf/QPDF.hh>

namespace {

using media_compression::PDFAnnotationExtensionInventory;
using media_compression::PDFCompressionCancellationContext;
using media_compression::SemanticPDFInventory;
using media_compression::testing::PDFFixtureBuilder;
namespace pdfmodel = media_compression::pdfmodel;

// The bytes are built once, on the first call, and then shared by both benchmarks through the
// returned reference.
const std::string& documentBytes() {
    static const std::string bytes = [] {
        // 60 << 20 is 62,914,560 zeros; one compressed copy serves both streams, which stay
        // separate objects in the document.
        const std::string sixty = media_compression::testing::flateCompressedZeros(std::size_t{60} << 20);
        PDFFixtureBuilder builder;
        builder.addPage();
        // Object numbers follow the order of the calls: the page is 3, this dictionary 4, the
        // streams 5 and 6. Adding an object earlier would shift them and break both these
        // references and the lookup of object 4 below.
        builder.add("<< /P1 5 0 R /P2 6 0 R >>");
        builder.addStreamWithLength("/Filter /FlateDecode", sixty);
        builder.addStreamWithLength("/Filter /FlateDecode", sixty);
        return builder.bytes();
    }();
    return bytes;
}

void BM_OpenDocument(benchmark::State& state) {
    for (auto _ : state) {
        auto document = pdfmodel::Document::openBytes(documentBytes());
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);

// Opening the document and creating the owner happen before the loop, so the time covers the reset
// and the fingerprint.
void BM_FingerprintTwoSixtyMiBPayloads(benchmark::State& state) {
    const auto document = pdfmodel::Document::openBytes(documentBytes());
    SemanticPDFInventory owner(*document, PDFCompressionCancellationContext::disabled());
    const pdfmodel::PdfObj extension(document->qpdf().getObjectByID(4, 0));
    for (auto _ : state) {
        // One owner serves all iterations, so it is reset to the standard budget before each.
        owner.reset(SemanticPDFInventory::Budget::standard);
        benchmark::DoNotOptimize(PDFAnnotationExtensionInventory(owner).fingerprint(extension, 0));
    }
}
BENCHMARK(BM_FingerprintTwoSixtyMiBPayloads)->Unit(benchmark::kMillisecond);

}  // namespace
