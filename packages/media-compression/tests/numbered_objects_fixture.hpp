#pragma once
// A document whose objects a test numbers itself: `objects` become objects
// 3, 4, ... in order, then one page per entry of `pages` (with those
// entries). Tables of cases can so refer to "5 0 R" directly.
#include <memory>
#include <string>
#include <vector>

#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression::testing {

inline constexpr int kFirstNumberedObject = 3;

inline std::string numberedObjectsPDF(const std::string& catalogEntries, const std::vector<std::string>& objects,
                                      const std::vector<std::string>& pages = {"/MediaBox [0 0 612 792]"}) {
    PDFFixtureBuilder builder;
    builder.setCatalogEntries(catalogEntries);
    for (const auto& object : objects) builder.add(object);
    for (const auto& page : pages) builder.addPage(page);
    return builder.bytes();
}

inline std::unique_ptr<pdfmodel::Document> numberedObjectsDocument(
    const std::string& catalogEntries, const std::vector<std::string>& objects,
    const std::vector<std::string>& pages = {"/MediaBox [0 0 612 792]"}) {
    return pdfmodel::Document::openBytes(numberedObjectsPDF(catalogEntries, objects, pages));
}

inline std::string ref(int number) { return std::to_string(number) + " 0 R"; }

}  // namespace media_compression::testing
