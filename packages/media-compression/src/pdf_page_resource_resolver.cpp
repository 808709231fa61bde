/*
 * Finds the Resources dictionary that governs a page by climbing Parent links from the page
 * itself. The nearest entry decides: one of the wrong type makes the result invalid, and no higher
 * node is tried. Reaching the top without an entry gives absent, while a loop or a node without an
 * identity gives invalid.
 */
#include "media_compression/pdf_page_resource_resolver.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace media_compression::PDFPageResourceResolver {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

// The page and at most 31 ancestors.
constexpr int kExaminedNodes = 32;

}  // namespace

PDFPageResourceResolution resolve(const PdfObj& pageDictionary) {
    std::vector<std::uintptr_t> visited;
    visited.reserve(kExaminedNodes);
    PdfObj node = pageDictionary;
    int remaining = kExaminedNodes;
    for (;;) {
        const auto identity = pdfmodel::objectIdentity(node);
        if (!identity || std::find(visited.begin(), visited.end(), *identity) != visited.end())
            return PDFPageResourceResolution::invalid();
        visited.push_back(*identity);

        // A null value is an entry of another type, as the platform reads it.
        if (const auto resources = node.get("Resources")) {
            if (!resources->is(PdfType::dictionary)) return PDFPageResourceResolution::invalid();
            return PDFPageResourceResolution::found(*resources);
        }
        const auto parent = node.get("Parent");
        if (!parent) return PDFPageResourceResolution::absent();
        if (!parent->is(PdfType::dictionary)) return PDFPageResourceResolution::invalid();
        // Counted after the lookups, so a 32nd node that has Resources, or has no Parent, still
        // gets its normal answer.
        if (--remaining == 0) return PDFPageResourceResolution::invalid();
        node = *parent;
    }
}

}  // namespace media_compression::PDFPageResourceResolver
