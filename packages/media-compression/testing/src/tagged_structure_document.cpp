/*
 * Builds the file from fixed numbers: page 3, structure root 4, parent tree 5 and paragraphs from
 * 6 on, so the order of the add calls must stay.
 */
#include "media_compression_testing/tagged_structure_document.hpp"

#include "media_compression_testing/pdf_fixture_builder.hpp"

namespace media_compression::testing {

std::string taggedDocumentWithParagraphs(int count) {
    PDFFixtureBuilder builder;
    builder.addPage("/MediaBox [0 0 612 792] /StructParents 0");  // 3
    std::string kids;
    kids.reserve(static_cast<std::size_t>(count) * 10);
    // Refers ahead to paragraphs added below. For a count of 2 the list is "6 0 R 7 0 R ", and
    // each one's position equals its /K number.
    for (int index = 0; index < count; ++index) kids += PDFFixtureBuilder::reference(6 + index) + " ";
    builder.add("<< /Type /StructTreeRoot /K [" + kids + "] /ParentTree 5 0 R /ParentTreeNextKey 1 >>");  // 4
    builder.add("<< /Nums [0 [" + kids + "]] >>");                                                       // 5
    for (int index = 0; index < count; ++index)
        builder.add("<< /S /P /P 4 0 R /Pg 3 0 R /K " + std::to_string(index) + " >>");
    builder.setCatalogEntries("/StructTreeRoot 4 0 R");
    return builder.bytes();
}

}  // namespace media_compression::testing
