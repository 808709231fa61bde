/*
 * Opens a PDF through qpdf and poppler, scans its pages and decides whether it may be compressed
 * or must be kept as it is. A small source is held in memory for the opening, and that alone
 * enables the JPEG inspection. A protected document ends the work early with an almost empty
 * result, while an unreadable one raises an error. Otherwise the page findings feed the
 * preservation decision, which the named destinations can still overturn. JPEG evidence comes
 * last, because it depends on the decision and on what the page scans have seen.
 */
#include "media_compression/pdf_compression_analyzer.hpp"

#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <poppler-document.h>
#include <poppler-page.h>
#include <qpdf/QPDF.hh>

#include "media_compression/pdf_catalog_feature_traversal.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "media_compression/pdf_embedded_file_inventory.hpp"
#include "media_compression/pdf_jpeg_inspection.hpp"
#include "media_compression/pdf_semantic_destination_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "pdf_compression_page_analysis.hpp"

namespace media_compression {
namespace {

using pdfmodel::Document;
using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Result = PDFCatalogFeatureTraversal::Result;
using Reason = PDFPreservationReason;

// The page number appears in the text of pageUnavailable alone; the general message ignores it.
std::string analysisErrorDescription(PDFCompressionAnalysisError::Case errorCase, std::int64_t pageNumber) {
    if (errorCase == PDFCompressionAnalysisError::Case::pageUnavailable)
        return "PDF page " + std::to_string(pageNumber) + " could not be analyzed.";
    return "The PDF could not be analyzed.";
}

void check(const PDFCompressionCancellationContext& cancellation) {
    if (cancellation.isCancelled()) throw support::CancellationError();
}

// The source in memory when it is a regular file of at most 1 MiB that
// stays unchanged while read; otherwise the libraries read it by path.
std::optional<std::string> bytesInMemory(const support::FileURL& url) {
    try {
        return PDFCompressionSourceBytes::read(url, PDFCompressionAnalyzer::kMaximumInMemoryBytes);
    } catch (const support::CancellationError&) {
        // Caught ahead of the general handler so that a cancelled read ends the analysis instead
        // of turning into a read by path.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Either library forbidding counts: the two read permissions differently,
// and keeping the original is the safe side.
bool isProtected(const Document& document) {
    // Starts as true so that an exception from any of the qpdf queries leaves the document counted
    // as protected.
    bool qpdfProtected = true;
    try {
        QPDF& qpdf = document.qpdf();
        qpdfProtected = qpdf.isEncrypted() || !qpdf.allowExtractAll() || !qpdf.allowPrintLowRes();
    } catch (const std::exception&) {
    }
    poppler::document& poppler = document.poppler();
    return qpdfProtected || poppler.is_encrypted() || poppler.is_locked() ||
           !poppler.has_permission(poppler::perm_copy) || !poppler.has_permission(poppler::perm_print);
}

// qpdf refuses a document it cannot decrypt; poppler opens it locked, as a
// viewer would before asking for the password. Such a document is
// protected, not unreadable.
std::optional<std::int64_t> lockedDocumentPageCount(const std::optional<std::string>& bytes, const std::string& path) {
    // Poppler does not copy the buffer given to load_from_raw_data, so the caller's bytes must
    // outlive this object. They do, since it is destroyed on return.
    std::unique_ptr<poppler::document> locked;
    if (bytes && bytes->size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        locked.reset(poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
    else if (!bytes)
        locked.reset(poppler::document::load_from_file(path));
    // A document that fails to load, or loads without being locked, is not a password case, and
    // the caller then reports it as unreadable.
    if (!locked || !locked->is_locked()) return std::nullopt;
    // Pages stay unknown until the document is unlocked (and poppler must
    // not be asked: it reads the page tree of a locked document from null).
    return 0;
}

// The empty page list and the false flags mean that nothing was examined, not that the features
// are absent. Readers should go by the preservation reason first.
PDFCompressionAnalysis protectedAnalysis(std::int64_t pageCount) {
    return PDFCompressionAnalysis(PDFCompressionAnalysis::currentRevision, pageCount, {}, false, false, false,
                                  PDFPreservationDecision::keepOriginal(Reason::protectedDocument), std::nullopt,
                                  std::nullopt);
}

PDFPreservationDecision keep(Reason reason) { return PDFPreservationDecision::keepOriginal(reason); }

// The first matching rule wins, so the order sets which reason is reported: limited page scans,
// signatures, forms and scripts, then embedded files. A walk that hit its limit gives
// analysisUnsafe, since not finding something proves nothing when the search was cut short.
PDFPreservationDecision preservationDecision(const PdfObj& catalog, const std::vector<PDFPageAnalysis>& pages,
                                             const PDFEmbeddedFileInventory& embeddedFiles,
                                             PDFCatalogFeatureTraversal& traversal) {
    for (const auto& page : pages)
        if (page.contentTraversalWasLimited) return keep(Reason::analysisUnsafe);
    switch (traversal.containsSignature(catalog)) {
    case Result::found: return keep(Reason::digitalSignature);
    case Result::limited: return keep(Reason::analysisUnsafe);
    case Result::notFound: break;
    }
    // The result is held back until the two direct checks below have run. A document with an
    // AcroForm therefore reports interactiveFormOrScript even if this walk was limited, whereas a
    // limited walk without those entries reports analysisUnsafe.
    const Result javaScript = traversal.containsJavaScript(catalog);
    // Present with any value, null included: a form the tools would drop.
    if (catalog.has("AcroForm")) return keep(Reason::interactiveFormOrScript);
    if (const auto names = catalog.get("Names"); names && names->is(PdfType::dictionary) && names->has("JavaScript"))
        return keep(Reason::interactiveFormOrScript);
    if (javaScript == Result::limited) return keep(Reason::analysisUnsafe);
    if (javaScript == Result::found) return keep(Reason::interactiveFormOrScript);
    switch (embeddedFiles.kind()) {
    case PDFEmbeddedFileInventory::Kind::unsupported: return keep(Reason::embeddedFiles);
    // Verified attachments do not block compression, and returning here skips the walk below,
    // which would report any embedded file it found as a reason to keep the original.
    case PDFEmbeddedFileInventory::Kind::verified: return PDFPreservationDecision::compressible();
    case PDFEmbeddedFileInventory::Kind::none: break;
    }
    // Reached when the inventory found nothing; the walk looks for embedded files elsewhere in
    // what the catalog reaches.
    switch (traversal.containsEmbeddedFile(catalog)) {
    case Result::found: return keep(Reason::embeddedFiles);
    case Result::limited: return keep(Reason::analysisUnsafe);
    case Result::notFound: break;
    }
    return PDFPreservationDecision::compressible();
}

// Whether every named destination resolves within the inventory's limits.
bool canVerifyNamedDestinations(const Document& document, PDFCompressionCancellationContext cancellation) {
    try {
        PDFSemanticDestinationInventory destinations(document, std::move(cancellation));
        // The inventory itself is not needed. Building it without an exception is the proof.
        static_cast<void>(destinations.inventory());
        return true;
    } catch (const support::CancellationError&) {
        throw;
    } catch (...) {
        // Any failure other than cancellation means the destinations are unproven, which leads to
        // keeping the original rather than to a failed analysis.
        return false;
    }
}

// An Outlines dictionary without a First entry has no items, so it does not count as an outline.
bool hasOutline(const PdfObj& catalog) {
    const auto outlines = catalog.get("Outlines");
    if (!outlines || !outlines->is(PdfType::dictionary)) return false;
    const auto first = outlines->get("First");
    return first && first->is(PdfType::dictionary);
}

std::optional<PdfObj> infoDictionary(const Document& document) {
    const auto info = document.trailer().get("Info");
    if (!info || !info->is(PdfType::dictionary)) return std::nullopt;
    return info;
}

// Stands in when no page collaborator is supplied. A nullopt from it becomes a pageUnavailable
// error in analyze.
std::optional<PdfObj> defaultPage(const Document& document, std::size_t index) {
    if (index >= document.pageCount()) return std::nullopt;
    return document.page(index);
}

}  // namespace

PDFCompressionAnalysisError::PDFCompressionAnalysisError(Case errorCase, std::int64_t pageNumber)
    : support::Error(std::string(kPDFCompressionAnalysisErrorDomain), static_cast<int>(errorCase),
                     analysisErrorDescription(errorCase, pageNumber)),
      case_(errorCase),
      pageNumber_(pageNumber) {}

PDFCompressionAnalyzer::PDFCompressionAnalyzer() : PDFCompressionAnalyzer(Collaborators{}) {}

// Fills the empty slots, so analyze can call both functions without testing them.
PDFCompressionAnalyzer::PDFCompressionAnalyzer(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {
    if (!collaborators_.currentTask) collaborators_.currentTask = &PDFCompressionCancellationContext::currentTask;
    if (!collaborators_.page) collaborators_.page = &defaultPage;
}

// Throws CancellationError when the task is cancelled, unreadableDocument when the file or its
// catalog cannot be used, and pageUnavailable when a page cannot be fetched. Protection is not an
// error: it comes back as an ordinary analysis whose decision is to keep the original.
PDFCompressionAnalysis PDFCompressionAnalyzer::analyze(const support::FileURL& url) const {
    const PDFCompressionCancellationContext task = collaborators_.currentTask();
    check(task);
    const support::FileURL source = url.standardized();
    std::optional<std::string> bytes = bytesInMemory(source);
    check(task);

    const bool inMemory = bytes.has_value();
    // Taken now because the buffer is released before the JPEG inspection that needs the size is
    // created.
    const std::int64_t sourceBytes = inMemory ? static_cast<std::int64_t>(bytes->size()) : 0;
    const std::unique_ptr<Document> document =
        inMemory ? Document::openBytes(*bytes) : Document::open(source.path());
    if (!document) {
        // The optional tests true although the count inside it is 0, so a locked document takes
        // this branch.
        if (const auto lockedPages = lockedDocumentPageCount(bytes, source.path()))
            return protectedAnalysis(*lockedPages);
        throw PDFCompressionAnalysisError::unreadableDocument();
    }
    // The locked-document probe above is the last use of the buffer in this function. From here on
    // inMemory tells how the source was read.
    bytes.reset();
    const auto pageCount = static_cast<std::int64_t>(document->pageCount());
    // Must precede the page loop, so that a document with restricted permissions is not scanned at
    // all.
    if (isProtected(*document)) return protectedAnalysis(pageCount);

    // Stays empty for a source read by path; the pages then get a null pointer and no JPEG
    // evidence is gathered.
    std::optional<PDFJPEGInspection> jpegInspection;
    if (inMemory) jpegInspection.emplace(sourceBytes);

    std::vector<PDFPageAnalysis> pages;
    pages.reserve(document->pageCount());
    for (std::size_t index = 0; index < document->pageCount(); ++index) {
        check(task);
        const auto page = collaborators_.page(*document, index);
        // Poppler counts pages from 0 just as the loop does, so one index gives the same page in
        // both libraries.
        const std::unique_ptr<poppler::page> popplerPage(document->poppler().create_page(static_cast<int>(index)));
        if (!page || !popplerPage)
            throw PDFCompressionAnalysisError::pageUnavailable(static_cast<std::int64_t>(index) + 1);
        // The same inspection object goes to each page in turn, and the graphics walk near the end
        // asks it which dictionaries these scans covered. Error numbers count from 1, but the
        // index passed here counts from 0.
        pages.push_back(PDFCompressionPageAnalysis::analyzePage(*page, *popplerPage, static_cast<std::int64_t>(index),
                                                                collaborators_.currentTask(),
                                                                jpegInspection ? &*jpegInspection : nullptr));
        check(task);
    }

    // A trailer without a Root dictionary has no catalog to judge, so the pages scanned so far are
    // thrown away with the error.
    const auto root = document->trailer().get("Root");
    if (!root || !root->is(PdfType::dictionary)) throw PDFCompressionAnalysisError::unreadableDocument();
    const PdfObj& catalog = *root;
    const PDFEmbeddedFileInventory embeddedFiles = PDFEmbeddedFileInventory::inspect(catalog);
    PDFCatalogFeatureTraversal decisionWalks(collaborators_.currentTask());
    PDFPreservationDecision decision = preservationDecision(catalog, pages, embeddedFiles, decisionWalks);
    // Tested only while the document is still compressible, so that an earlier and more specific
    // reason is not replaced by unverifiedNavigation.
    if (decision.isCompressible() && !canVerifyNamedDestinations(*document, collaborators_.currentTask()))
        decision = keep(Reason::unverifiedNavigation);

    const std::optional<PdfObj> info = infoDictionary(*document);
    // An unsupported inventory leaves this false as well; it shows up as the embeddedFiles reason
    // in the decision instead.
    const bool hasEmbeddedFiles = embeddedFiles.kind() == PDFEmbeddedFileInventory::Kind::verified;
    // The page list is moved away here, so the decision that reads it has to be made beforehand.
    PDFCompressionAnalysis analysis(PDFCompressionAnalysis::currentRevision, pageCount, std::move(pages),
                                    hasOutline(catalog), catalog.has("StructTreeRoot"), hasEmbeddedFiles, decision,
                                    PDFCompressionInfoInspection::infoDate(info, "CreationDate"),
                                    PDFCompressionInfoInspection::infoDate(info, "ModDate"));

    // Evidence only when every image and form the catalog reaches went
    // through the page scans: an appearance or pattern nobody looked at
    // could hold a JPEG that a rewrite would touch.
    if (decision.isCompressible() && !hasEmbeddedFiles && jpegInspection) {
        // A new traversal, separate from the one used for the decision. The callback lets it pass
        // over graphics that the page scans have already inspected.
        PDFCatalogFeatureTraversal graphicsWalk(collaborators_.currentTask());
        const Result uninspected = graphicsWalk.containsUninspectedGraphics(
            catalog, [&](const PdfObj& dictionary) { return jpegInspection->inspected(dictionary); });
        // If the walk found something uninspected or was limited, the evidence stays unset. Unset
        // therefore means unknown, not that the document has no JPEG.
        if (uninspected == Result::notFound)
            analysis.jpegEvidence = jpegInspection->inspect(collaborators_.currentTask());
    }
    analysis.requiresInfoNormalization = PDFCompressionInfoInspection::requiresNormalization(info);
    return analysis;
}

}  // namespace media_compression
