// The catalog, Info, page, annotation and outline texts over documents
// nobody here wrote: each shared invoice gets, through qpdf, an outline, a
// link with an empty appearance, a highlight with the standard appearance
// and an open action; qpdf's rewrite with object streams and Flate must
// give the same texts, and a changed bookmark title or highlight colour
// must not.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/german_numeric_locale.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support_testing/files.hpp"
#include "shared_invoices.hpp"

namespace media_compression {
namespace {

namespace fs = std::filesystem;

// Compares the semantic texts of shared invoice PDFs before and after a rewrite by qpdf.
// `annotated` adds the same interactive objects to an invoice and writes it plainly; that file is
// the original, and its rewrite is the candidate. `textsOf` turns either document into an ordered
// list of strings, with the other document supplying the counterpart pages. The test demands equal
// lists, looks for expected fragments in them, and then repeats the path with one of the two
// strings held here altered, which must give a different list. The expected fragments assume the
// default strings.
struct Changes {
    std::string secondTitle = "Positionen";
    std::string highlightColor = "1 0.5 0";
};

// The invoice with the interactive additions, written by qpdf with its
// streams uncompressed.
std::string annotated(const std::string& invoice, const Changes& changes = {}) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this memory without copying it, so `invoice` has to outlive `pdf`; it does,
    // as the caller's string.
    pdf.processMemoryFile("invoice", invoice.data(), invoice.size());
    QPDFObjectHandle page = pdf.getAllPages().at(0);

    QPDFObjectHandle empty = QPDFObjectHandle::newStream(&pdf, "q Q\n");
    // This drops the stream's whole dictionary, /Length included; qpdf puts the length back when
    // it writes the file.
    empty.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>"));
    QPDFObjectHandle link = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Link /Rect [50 50 150 60.004] /Border [0 0 0] "
        "/A << /S /URI /URI (https://example.invalid/rechnung) >> >>"));
    // A stream can only be an indirect object, so the appearance is attached through its handle
    // and not written into the parsed text.
    link.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    link.getKey("/AP").replaceKey("/N", empty);
    link.replaceKey("/P", page);

    // The colour under test goes into the drawing operators alone. The annotation's own /C below
    // stays at 1 0.5 0, so a changed `highlightColor` can be noticed only by reading the
    // appearance stream.
    QPDFObjectHandle drawn = QPDFObjectHandle::newStream(
        &pdf, "q Q q 0 0 120 14 re W n /CS0 cs " + changes.highlightColor + " sc /GS0 gs 0 0 120 14 re f* Q\n");
    drawn.replaceDict(QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Form /BBox [0 0 120 14] /Resources << /ColorSpace << /CS0 /DeviceRGB >> "
        "/ExtGState << /GS0 << /Type /ExtGState /BM /Multiply /CA 0.5 >> >> >> >>"));
    // /Rect spans 220 - 100 = 120 by 714 - 700 = 14, the same size as the appearance's /BBox; the
    // expected text names it as 120.0:14.0.
    QPDFObjectHandle highlight = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Highlight /Rect [100 700 220 714] /C [1 0.5 0] /F 4 "
        "/QuadPoints [100 714 220 714 100 700 220 700] /Contents (Betrag prüfen) >>"));
    highlight.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    highlight.getKey("/AP").replaceKey("/N", drawn);
    highlight.replaceKey("/P", page);
    // Annotations that the invoice already has are kept. The handle returned by `getKey` shares
    // the page's array, so the appends below change the page itself.
    if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(link);
    page.getKey("/Annots").appendItem(highlight);

    QPDFObjectHandle root = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 2 >>"));
    QPDFObjectHandle first = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Rechnung) /F 2 >>"));
    QPDFObjectHandle second = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Title (" + changes.secondTitle + ") /C [0 0 1] /A << /S /Named /N /LastPage >> >>"));
    first.replaceKey("/Dest", QPDFObjectHandle::newArray({page, QPDFObjectHandle::newName("/Fit")}));
    // The loop copies handles, not dictionaries, so both real items receive the parent.
    for (QPDFObjectHandle item : {first, second}) item.replaceKey("/Parent", root);
    first.replaceKey("/Next", second);
    second.replaceKey("/Prev", first);
    root.replaceKey("/First", first);
    root.replaceKey("/Last", second);
    // These three catalog entries replace whatever the invoice had there, which makes the expected
    // outline and catalog fragments the same for every file.
    pdf.getRoot().replaceKey("/Outlines", root);
    pdf.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
    pdf.getRoot().replaceKey("/OpenAction", QPDFObjectHandle::newArray({page, QPDFObjectHandle::newName("/Fit")}));

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStreamDataMode(qpdf_s_uncompress);
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.write();
    // The buffer exists only once `write` has run. Its size is passed on explicitly because PDF
    // data may contain zero bytes.
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Every text of this document, with the other document's pages as the
// counterparts (`asCandidate`: this is the candidate).
std::vector<std::string> textsOf(const pdfmodel::Document& document, const pdfmodel::Document& other,
                                 bool asCandidate) {
    SemanticPDFInventory inventory(document, PDFCompressionCancellationContext::disabled());
    // The order is fixed: catalog, Info, then page by page the page text followed by its
    // annotations, and the outline last. Comparing two lists therefore also compares the order and
    // number of entries.
    std::vector<std::string> texts{inventory.catalogSemantics({}), inventory.documentInfo()};
    for (std::size_t page = 0; page < document.pageCount(); ++page) {
        texts.push_back(inventory.pageSemantics(page));
        // The counterpart page goes into a different argument for each role. Pages are paired by
        // index, so both documents need the same pages in the same order.
        const auto annotations =
            asCandidate ? inventory.annotations(page, other.page(page), std::nullopt, false)
                        : inventory.annotations(page, std::nullopt, other.page(page), false);
        texts.insert(texts.end(), annotations.begin(), annotations.end());
    }
    const auto outline = inventory.outlines();
    texts.insert(texts.end(), outline.begin(), outline.end());
    return texts;
}

TEST(InteractiveSemanticsOnRealDocuments, InvoicesKeepTheirTextsThroughQpdfRewrites) {
    // Stays in force until the test ends. The fragments below use decimal points, as in 120.0, so
    // number formatting that followed a decimal comma would not match them.
    const media_compression::testing::GermanNumericLocale german;
    const auto folder = testing::sharedInvoiceFolder();
    if (!folder) GTEST_SKIP() << "shared/fixtures/invoices not found beside " << VZ_REPOSITORY_ROOT;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(*folder))
        if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    // Directory iteration has no specified order; sorting makes failures appear in the same order
    // on each run.
    std::sort(files.begin(), files.end());
    // Without a minimum, an empty folder would skip the loop and pass.
    ASSERT_GE(files.size(), 20u);
    for (const auto& file : files) {
        const std::string invoice = support::testing::readFile(file.string());
        const std::string written = annotated(invoice);
        const std::string rewrite = testing::rewrittenByQpdf(written, true);
        ASSERT_NE(rewrite.find("/FlateDecode"), std::string::npos) << file;
        const auto original = pdfmodel::Document::openBytes(written);
        const auto candidate = pdfmodel::Document::openBytes(rewrite);
        ASSERT_TRUE(original && candidate) << file;
        const auto before = textsOf(*original, *candidate, false);
        EXPECT_EQ(textsOf(*candidate, *original, true), before) << file;

        // Equal lists would also result if both sides left something out, so the fragments are
        // looked up too. Joining with line breaks lets one search span two neighbouring outline
        // entries.
        std::string all;
        for (const auto& text : before) all += text + "\n";
        EXPECT_NE(all.find("OpenAction=page:0:Fit|PageMode=UseOutlines"), std::string::npos) << file;
        EXPECT_NE(all.find("link:A=S=n:URI,URI=s:https://example.invalid/rechnung,AP=standard-link-empty,"),
                  std::string::npos)
            << file;
        EXPECT_NE(all.find("AP=standard-highlight:120.0:14.0:1.0,0.5,0.0:n:DeviceRGB:"), std::string::npos) << file;
        EXPECT_NE(all.find("Title=Rechnung|Dest=page:0:Fit|F=r:2.0\nTitle=Positionen|A=N=n:LastPage,S=n:Named|"
                           "C=r:0.0,r:0.0,r:1.0\n"),
                  std::string::npos)
            << file;

        // Each variant departs from the defaults in one value: the second title, or the blue part
        // of the highlight, 0 to 0.25. Both go through the same rewrite as the candidate, which
        // was just shown to leave the texts alone.
        for (const Changes& changed : {Changes{"Summe", "1 0.5 0"}, Changes{"Positionen", "1 0.5 0.25"}}) {
            const auto other = pdfmodel::Document::openBytes(testing::rewrittenByQpdf(annotated(invoice, changed), true));
            ASSERT_TRUE(other) << file;
            EXPECT_NE(textsOf(*other, *original, true), before) << file << ": " << changed.secondTitle;
        }
    }
}

}  // namespace
}  // namespace media_compression
