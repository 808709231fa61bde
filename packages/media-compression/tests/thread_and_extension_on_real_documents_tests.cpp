// The thread text and the private-annotation fingerprint over documents
// nobody here wrote: each shared invoice gets an article thread and an
// annotation whose private dictionary carries the invoice's own embedded
// XML stream, written by qpdf with its streams uncompressed; qpdf's rewrite
// with object streams and Flate-compressed streams must give the same texts.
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

#include "media_compression/pdf_annotation_extension_inventory.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdf_thread_topology_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "media_compression_testing/pdf_fixture_builder.hpp"
#include "support_testing/files.hpp"
#include "shared_invoices.hpp"

namespace media_compression {
namespace {

namespace fs = std::filesystem;

// Returns the first stream whose dictionary names the type EmbeddedFile. The stream test must come
// first, because getDict is meant for streams. An invoice whose stream lacks that Type is treated
// as having no embedded file.
std::optional<QPDFObjectHandle> embeddedFile(QPDF& pdf) {
    for (auto& object : pdf.getAllObjects())
        if (object.isStream() && object.getDict().getKey("/Type").isNameAndEquals("/EmbeddedFile")) return object;
    return std::nullopt;
}

// The invoice with a thread of two beads on its first page and a square
// annotation there whose private dictionary mirrors it, shares its
// appearance and holds the embedded XML; written by qpdf, streams
// uncompressed. Absent when the invoice embeds no file.
std::optional<std::string> annotated(const std::string& invoice) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this memory without copying it, so the invoice must outlive pdf; the
    // caller's string does.
    pdf.processMemoryFile("invoice", invoice.data(), invoice.size());
    const auto xml = embeddedFile(pdf);
    if (!xml) return std::nullopt;
    QPDFObjectHandle page = pdf.getAllPages().at(0);

    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, "q 0 0 1 RG 2 w 1 1 38 38 re S Q\n");
    form.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 40.0004 40] >>"));
    // Made indirect so that the annotation and its mirror refer to one appearance object and do
    // not each hold a copy.
    QPDFObjectHandle appearance = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    appearance.replaceKey("/N", form);
    QPDFObjectHandle mirror = QPDFObjectHandle::parse("<< /Subtype /Square /Rect [100 100 140.004 140] >>");
    mirror.replaceKey("/AP", appearance);
    QPDFObjectHandle extension = QPDFObjectHandle::parse("<< /Version 2 /Note (Geprüft) >>");
    extension.replaceKey("/AAPL:AKPDFAnnotationDictionary", mirror);
    extension.replaceKey("/Invoice", *xml);
    QPDFObjectHandle annotation = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [100 100 140.004 140] >>"));
    annotation.replaceKey("/AP", appearance);
    annotation.replaceKey("/AAPL:AKExtras", extension);
    annotation.replaceKey("/P", page);
    // A page may have no annotations yet. The new one is appended at the end, and textsOf relies
    // on finding it there.
    if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(annotation);

    QPDFObjectHandle thread = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Thread >>"));
    QPDFObjectHandle first = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /R [36 400 300 760] >>"));
    QPDFObjectHandle second = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /R [300 400 576.5 760] >>"));
    // With two beads the next and the previous are the same one, so N and V both name the other
    // and close the ring. The loop variables are copies of handles, but a handle refers to a
    // shared object, so the keys reach the real beads.
    for (auto [bead, other] : {std::pair{first, second}, std::pair{second, first}}) {
        bead.replaceKey("/T", thread);
        bead.replaceKey("/P", page);
        bead.replaceKey("/N", other);
        bead.replaceKey("/V", other);
    }
    // Information streams keep their dictionary, Filter and Length
    // included, so the information here holds none.
    QPDFObjectHandle information = QPDFObjectHandle::parse("<< /Title (Rechnung) /Pages [1 2.5] /Seen true >>");
    thread.replaceKey("/F", first);
    thread.replaceKey("/I", information);
    pdf.getRoot().replaceKey("/Threads", QPDFObjectHandle::newArray({thread}));

    QPDFWriter writer(pdf);
    // Memory output must be chosen before write, and the buffer can be fetched only after it.
    // Uncompressed streams and no object streams make this file differ in form from the later
    // rewrite.
    writer.setOutputMemory();
    writer.setStreamDataMode(qpdf_s_uncompress);
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    // Copies by size, since PDF bytes may include zeros, and so the result does not depend on the
    // writer's buffer.
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

struct Texts {
    std::string threads;
    std::string extension;
    std::string normalizedExtension;
};

// Reads the three texts from the first page and the catalog. It expects a document made by
// annotated, since it dereferences Threads, Annots and the private dictionary without checking
// them.
Texts textsOf(const pdfmodel::Document& document) {
    Texts texts;
    texts.threads = PDFThreadTopologyInventory(document).canonical(*document.catalog().get("Threads"));
    const auto annotations = document.page(0).get("Annots");
    // The last annotation is the one annotated appended; those the invoice already had come before
    // it.
    const auto annotation = annotations->at(*annotations->arraySize() - 1);
    const auto extension = annotation->get(kAnnotationExtensionKey);
    SemanticPDFInventory owner(document, PDFCompressionCancellationContext::disabled());
    owner.reset(SemanticPDFInventory::Budget::standard);
    texts.extension = PDFAnnotationExtensionInventory(owner).fingerprint(*extension, 0);
    // Both fingerprints share one owner, so it is reset to the standard budget again and the
    // second does not start with what the first left over.
    owner.reset(SemanticPDFInventory::Budget::standard);
    // Passing the annotation as well lets the inventory relate the private dictionary to it, which
    // gives the normalized text; the call above has no annotation to compare with.
    texts.normalizedExtension = PDFAnnotationExtensionInventory(owner, annotation).fingerprint(*extension, 0);
    return texts;
}

TEST(ThreadAndExtensionOnRealDocuments, InvoicesKeepTheirTextsThroughQpdfRewrites) {
    const auto folder = testing::sharedInvoiceFolder();
    if (!folder) GTEST_SKIP() << "shared/fixtures/invoices not found beside " << VZ_REPOSITORY_ROOT;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(*folder))
        if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    // Directory order is unspecified; sorting makes the files run, and fail, in the same order
    // each time.
    std::sort(files.begin(), files.end());
    int compared = 0;
    for (const auto& file : files) {
        const auto written = annotated(support::testing::readFile(file.string()));
        if (!written) continue;
        const std::string rewrite = testing::rewrittenByQpdf(*written, true);
        // Shows that the rewrite really is compressed; otherwise equal texts would say little
        // about reading through Flate.
        ASSERT_NE(rewrite.find("/FlateDecode"), std::string::npos) << file;
        const auto original = pdfmodel::Document::openBytes(*written);
        const auto candidate = pdfmodel::Document::openBytes(rewrite);
        ASSERT_TRUE(original && candidate) << file;
        const Texts before = textsOf(*original);
        const Texts after = textsOf(*candidate);
        // The keys come out sorted, not in the order they were written. The number after r: is the
        // bit pattern of the double 2.5, 0x4004000000000000, and the title is Rechnung in Base64.
        EXPECT_TRUE(before.threads.starts_with("i:{Pages=[i:1,r:4612811918334230528],Seen=b:1,Title=s:UmVjaG51bmc=}|b:"))
            << file << ": " << before.threads.substr(0, 80);
        EXPECT_NE(before.threads.find("|b:p:0:r:"), std::string::npos) << file;
        // If both texts were equal here, comparing the normalized one across the rewrite would add
        // nothing to the plain comparison.
        EXPECT_NE(before.extension, before.normalizedExtension) << file << ": the mirror is normalized";
        EXPECT_EQ(after.threads, before.threads) << file;
        EXPECT_EQ(after.extension, before.extension) << file;
        EXPECT_EQ(after.normalizedExtension, before.normalizedExtension) << file;
        ++compared;
    }
    // Invoices without an embedded file are skipped silently, so this minimum keeps the test from
    // passing with little or nothing compared.
    EXPECT_GE(compared, 20) << "most invoices embed their XML";
}

}  // namespace
}  // namespace media_compression
