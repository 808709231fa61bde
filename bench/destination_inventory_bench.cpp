// The named-destination inventory of a document with 4,096 named
// destinations (a name tree of 64 leaves under one root) and 4,096 link
// annotations that use them, 64 on each of 64 pages:
//  - the whole inventory on one instance (it ends at the node budget: 4,096
//    entries need at least 8,192 counted nodes);
//  - each link's destination on a fresh instance, as the annotation texts
//    ask for it (every instance collects the definitions again);
//  - opening the document, for scale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "media_compression/pdf_semantic_destination_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace {

using media_compression::PDFCompressionCancellationContext;
using media_compression::PDFSemanticDestinationInventory;
using media_compression::testing::PDFFixtureBuilder;
namespace pdfmodel = media_compression::pdfmodel;

// 64 x 64 gives 4,096 names and as many links, because kPerLeaf is also the number of links on a
// page. With more pages than leaves, some links would name destinations that the tree lacks.
constexpr int kPages = 64;
constexpr int kLeaves = 64;
constexpr int kPerLeaf = 64;

// Returns a PDF literal string, parentheses included. The zero padding makes byte order equal
// numeric order up to 9999, which the sorted names and the /Limits of a name tree depend on.
std::string key(int index) {
    char text[16];
    std::snprintf(text, sizeof text, "(ziel-%04d)", index);
    return text;
}

const std::string& documentBytes() {
    static const std::string bytes = [] {
        PDFFixtureBuilder builder;
        // Pages first (objects 3 to 66), their links filled in below.
        std::vector<int> pages;
        for (int page = 0; page < kPages; ++page) {
            std::string annotations = "/Annots [";
            for (int link = 0; link < kPerLeaf; ++link) {
                // Page 2, link 5 gives index 133, so the link asks for (ziel-0133), which is entry
                // 5 of leaf 2.
                const int index = page * kPerLeaf + link;
                annotations += "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest " + key(index) + " >> ";
            }
            pages.push_back(builder.addPage("/MediaBox [0 0 612 792] " + annotations + "]"));
        }
        std::string kids;
        for (int leaf = 0; leaf < kLeaves; ++leaf) {
            std::string names;
            for (int entry = 0; entry < kPerLeaf; ++entry) {
                const int index = leaf * kPerLeaf + entry;
                // The targets rotate through the pages: index 133 points to pages[5], since 133 %
                // 64 is 5.
                names += key(index) + " [" + PDFFixtureBuilder::reference(pages[static_cast<std::size_t>(index % kPages)]) +
                         " /XYZ 72 700.5 null] ";
            }
            // The limits are the first and last key of the leaf, for leaf 2 (ziel-0128) and
            // (ziel-0191). They must match the names above, as a lookup by limits would otherwise
            // miss entries.
            const int node = builder.add("<< /Names [" + names + "] /Limits [" + key(leaf * kPerLeaf) + " " +
                                         key(leaf * kPerLeaf + kPerLeaf - 1) + "] >>");
            kids += PDFFixtureBuilder::reference(node) + " ";
        }
        // The leaves are listed in ascending key order; the root itself carries no /Limits.
        const int root = builder.add("<< /Kids [" + kids + "] >>");
        builder.setCatalogEntries("/Names << /Dests " + PDFFixtureBuilder::reference(root) + " >>");
        return builder.bytes();
    }();
    return bytes;
}

void BM_OpenDocument(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(pdfmodel::Document::openBytes(documentBytes()));
}
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);

void BM_WholeInventoryUntilItsBudget(benchmark::State& state) {
    const auto document = pdfmodel::Document::openBytes(documentBytes());
    bool limited = false;
    for (auto _ : state) {
        PDFSemanticDestinationInventory inventory(*document, PDFCompressionCancellationContext::disabled());
        try {
            benchmark::DoNotOptimize(inventory.inventory());
        } catch (const PDFSemanticDestinationInventory::Failure& failure) {
            // Reaching the limit is the expected end here, so it is recorded instead of failing
            // the run. A counter of 1 means that the time covers the work up to the budget, not a
            // finished inventory.
            limited = failure.failureCase() == PDFSemanticDestinationInventory::Failure::Case::limit;
        }
    }
    state.counters["limited"] = limited ? 1 : 0;
}
BENCHMARK(BM_WholeInventoryUntilItsBudget)->Unit(benchmark::kMillisecond);

// One iteration creates an inventory for each link, 4,096 in total, while the document is opened
// once outside the timing.
void BM_EachLinkDestinationOnAFreshInstance(benchmark::State& state) {
    const auto document = pdfmodel::Document::openBytes(documentBytes());
    std::size_t resolved = 0;
    for (auto _ : state) {
        // Starting from zero in each iteration makes the counter show the links of one pass, not a
        // sum over all iterations.
        resolved = 0;
        for (std::size_t page = 0; page < document->pageCount(); ++page) {
            const auto annotations = document->page(page).get("Annots");
            // A missing array size counts as zero links. The dereferences rely on documentBytes()
            // giving every page an /Annots array and every link a /Dest.
            for (std::size_t index = 0; index < annotations->arraySize().value_or(0); ++index) {
                PDFSemanticDestinationInventory inventory(*document, PDFCompressionCancellationContext::disabled());
                benchmark::DoNotOptimize(inventory.canonical(*annotations->at(index)->get("Dest"), 0));
                ++resolved;
            }
        }
    }
    state.counters["destinations"] = static_cast<double>(resolved);
}
BENCHMARK(BM_EachLinkDestinationOnAFreshInstance)->Unit(benchmark::kMillisecond);

}  // namespace
