/*
 * Checks a PDF's bytes against limits on page count, page geometry and decoded resources. The
 * document is opened, refused when it is encrypted or has too many pages, and then walked once:
 * each page has its boxes checked, and the selected pages also have their content, annotations and
 * resources traversed. One work record is passed through all traversals of the document, while the
 * byte budget is given anew to each page. A refusal is thrown as an error, so a returned result
 * means these checks passed.
 */
#include "media_compression/pdf_preview_safety_preflight.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <poppler-document.h>
#include <poppler-page.h>
#include <qpdf/QPDF.hh>

#include "media_compression/pdf_content_stream.hpp"
#include "media_compression/pdf_page_resource_resolver.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace media_compression {
namespace {

using Error = PDFPreviewSafetyError;

void pollCancellation() {
    support::throwIfCancelled();
}

bool isEncrypted(const pdfmodel::Document& document) {
    try {
        return document.qpdf().isEncrypted();
    } catch (const std::exception&) {
        // A failed query counts as encrypted, so inspect refuses the document instead of going on
        // without an answer.
        return true;
    }
}

// The boxes as the renderer will use them (the crop box clipped to the
// media box).
bool hasUsableBoxes(const pdfmodel::Document& document, std::size_t index) {
    const std::unique_ptr<poppler::page> page(document.poppler().create_page(static_cast<int>(index)));
    if (!page) return false;
    for (const auto box : {poppler::media_box, poppler::crop_box}) {
        const poppler::rectf rect = page->page_rect(box);
        if (!PDFPreviewSafetyPreflight::isUsablePageBox(rect.x(), rect.y(), rect.width(), rect.height()))
            return false;
    }
    return true;
}

std::int64_t traversePage(const pdfmodel::Document& document, std::size_t index, std::int64_t budget,
                          PDFPreviewTraversalWork& work) {
    PreviewResourceTraversal traversal(budget, work);
    const pdfmodel::PdfObj& page = document.page(index);
    if (!page.is(pdfmodel::PdfType::dictionary)) throw Error::invalidPDF;
    const PDFPageResourceResolution resolution = PDFPageResourceResolver::resolve(page);
    std::optional<pdfmodel::PdfObj> resources;
    if (resolution.outcome == PDFPageResourceResolution::Outcome::found) resources = resolution.dictionary;
    // Content is inspected even when the resources are missing or invalid; the page dictionary
    // then stands in for them. An invalid lookup is thrown only afterwards, so an error from the
    // content comes first.
    const auto content = PDFContentStream::forPage(page, resources.value_or(page));
    traversal.inspectContent(content);
    if (resolution.outcome == PDFPageResourceResolution::Outcome::invalid) throw Error::resourceTraversalLimit;
    traversal.inspectAnnotations(page, content, resources);
    if (resources) traversal.inspect(*resources, content, 0);
    return traversal.decodedBytes;
}

}  // namespace

bool PDFPreviewSafetyPreflight::isUsablePageBox(double x, double y, double width, double height) {
    // Standardised first: a negative size counts by its magnitude.
    if (width < 0) {
        // The origin moves as well, so the rectangle stays the same: x 100 with width -50 becomes
        // x 50 with width 50.
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    constexpr double kMaximumSide = 20'000;
    constexpr std::int64_t kMaximumPixels = 67'108'864;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return false;
    if (!(width > 0) || !(height > 0) || width > kMaximumSide || height > kMaximumSide) return false;
    // Both sides are at most 40,000 pixels here, so the product fits.
    const auto pixelsWide = static_cast<std::int64_t>(std::ceil(2 * width));
    const auto pixelsHigh = static_cast<std::int64_t>(std::ceil(2 * height));
    // At two pixels per point, a 4096 by 4096 box gives 8192 * 8192 = 67,108,864 and just passes,
    // while a side of 20,000 leaves the other at most 838.5.
    return pixelsWide * pixelsHigh <= kMaximumPixels;
}

PDFPreviewSafetyResult PDFPreviewSafetyPreflight::inspect(std::string_view data, std::int64_t budget,
                                                          std::optional<std::int64_t> previewPageIndex) {
    pollCancellation();
    if (budget < 0 || budget > maximumDecodedResourceBytes) throw Error::decodedResourceLimit;
    if (data.empty()) throw Error::invalidPDF;
    const auto document = pdfmodel::Document::openBytes(std::string(data));
    if (!document || isEncrypted(*document)) throw Error::invalidPDF;
    const auto pageCount = static_cast<std::int64_t>(document->pageCount());
    if (pageCount < 1 || pageCount > kMaximumPageCount) throw Error::pageCountLimit;
    if (previewPageIndex && (*previewPageIndex < 0 || *previewPageIndex >= pageCount)) throw Error::invalidPDF;

    PDFPreviewTraversalWork work;
    pollCancellation();
    // The result is the largest page, not the sum: pages that decode to 3, 8 and 5 bytes give 8.
    std::int64_t largest = 0;
    for (std::int64_t index = 0; index < pageCount; ++index) {
        const auto pageIndex = static_cast<std::size_t>(index);
        // Geometry is checked for every page, even when previewPageIndex limits the traversal to
        // one.
        if (!hasUsableBoxes(*document, pageIndex)) throw Error::pageGeometryLimit;
        if (!previewPageIndex || *previewPageIndex == index)
            largest = std::max(largest, traversePage(*document, pageIndex, budget, work));
        if (index + 1 < pageCount) pollCancellation();
    }
    return {pageCount, largest};
}

}  // namespace media_compression
