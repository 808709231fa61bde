/*
 * Turns one PDF page into a record of its boxes, rotation, text, annotations and images, and
 * classes it as digital, hybrid or scan. Boxes, rotation and text come through poppler; the user
 * unit, annotations and an empty crop box come from the page dictionary. The bounded content scan
 * runs first, because its limit flag decides whether text is extracted at all. classify then needs
 * both the scan and the text, and no state is kept between calls.
 */
#include "pdf_compression_page_analysis.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

#include <poppler-page.h>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "media_compression/pdf_compression_original_page_source.hpp"
#include "support/unicode.hpp"

namespace media_compression::PDFCompressionPageAnalysis {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

Rect rectOf(const poppler::rectf& rectangle) {
    return {rectangle.x(), rectangle.y(), rectangle.width(), rectangle.height()};
}

std::int64_t degrees(poppler::page::orientation_enum orientation) {
    switch (orientation) {
    case poppler::page::portrait: return 0;
    case poppler::page::landscape: return 90;
    case poppler::page::upside_down: return 180;
    case poppler::page::seascape: return 270;
    }
    // Reached only by a value outside the four enumerators, which counts as unrotated.
    return 0;
}

// The clamps keep two negative sides from multiplying into a positive area.
double area(const Rect& rectangle) {
    const Rect standard = rectangle.standardized();
    return std::max(standard.width, 0.0) * std::max(standard.height, 0.0);
}

// Share of the page that a placement covers, with parts outside the page cut off. On a 600 by 800
// page, a 300 by 800 image at x 450 has 150 by 800 in common with it, which is 0.25.
double coverage(const PDFRectangle& placement, const Rect& pageBounds) {
    const double pageArea = area(pageBounds);
    // Written as a negation so that a NaN area also returns 0 and is not used as a divisor.
    if (!(pageArea > 0)) return 0;
    const Rect placed = Rect{placement.x, placement.y, placement.width, placement.height}.standardized();
    const Rect common = placed.intersected(pageBounds.standardized());
    if (common.isNull()) return 0;
    return area(common) / pageArea;
}

// The page's own or inherited /CropBox when it encloses no area. poppler
// reports the media box in its place; the analysis records the box the
// page has and classifies against the media box.
std::optional<Rect> emptyCropBox(const PdfObj& page) {
    try {
        QPDFPageObjectHelper helper(page.handle());
        // The lookup includes values inherited from parent page nodes; false asks qpdf not to copy
        // a shared value into the page.
        const PdfObj box(helper.getAttribute("/CropBox", false));
        if (box.arraySize() != 4u) return std::nullopt;
        double corners[4];
        for (std::size_t index = 0; index < 4; ++index) {
            const auto item = box.at(index);
            const auto number = item ? item->number() : std::nullopt;
            if (!number) return std::nullopt;
            corners[index] = *number;
        }
        // The array holds two corners, not an origin and a size. [100 100 100 500] becomes 0 by
        // 400, encloses no area and is returned. [0 0 612 792] falls through to nullopt, as do a
        // malformed box and a qpdf error, and the caller then uses poppler's box.
        const Rect crop = Rect{corners[0], corners[1], corners[2] - corners[0], corners[3] - corners[1]}.standardized();
        if (crop.isEmpty()) return crop;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

struct PageAnnotations {
    std::int64_t annotations = 0;
    std::int64_t links = 0;
};

// Every dictionary of /Annots counts; a link is one of subtype /Link.
PageAnnotations countAnnotations(const PdfObj& page) {
    PageAnnotations counted;
    const auto annotations = page.get("Annots");
    const auto count = annotations ? annotations->arraySize() : std::nullopt;
    if (!count) return counted;
    // An array of a link dictionary, a null and a widget dictionary gives two annotations and one
    // link.
    for (std::size_t index = 0; index < *count; ++index) {
        const auto annotation = annotations->at(index);
        if (!annotation || !annotation->is(PdfType::dictionary)) continue;
        ++counted.annotations;
        const auto subtype = annotation->get("Subtype");
        if (subtype && subtype->name() == "Link") ++counted.links;
    }
    return counted;
}

}  // namespace

// The largest single image decides, not the sum. Ten images of 0.1 each on an otherwise bare page
// give hybrid, not scan.
PDFPageClassification classify(const PDFContentStreamInventory& inventory, const Rect& pageBounds, bool hasText) {
    if (inventory.images.empty()) return PDFPageClassification::digital;
    double largest = 0;
    for (const auto& image : inventory.images) largest = std::max(largest, coverage(image.placementBounds, pageBounds));
    const double painted = inventory.paintedVectorAreaRatio;
    // Text rules out a scan. A logo over 0.05 of the page leaves it digital; an image from 0.2
    // upwards makes it hybrid.
    if (hasText) return largest >= 0.2 ? PDFPageClassification::hybrid : PDFPageClassification::digital;
    // An incomplete scan cannot prove that nothing else is painted, so even an image over the
    // whole page gives only hybrid here.
    if (inventory.wasLimited || inventory.scanClassificationWasLimited) {
        if (largest >= 0.2) return PDFPageClassification::hybrid;
        if (painted > 0.01) return PDFPageClassification::digital;
        return largest > 0 ? PDFPageClassification::hybrid : PDFPageClassification::digital;
    }
    if (painted > 0.01) return largest >= 0.2 ? PDFPageClassification::hybrid : PDFPageClassification::digital;
    if (largest >= 0.8) return PDFPageClassification::scan;
    // An image that lies wholly outside the page covers 0 and leaves the page digital.
    return largest > 0 ? PDFPageClassification::hybrid : PDFPageClassification::digital;
}

// A space is only noted when whitespace is met and written before the next visible cluster, so
// none appears at either end: "  a \n b " becomes "a b". The first code point decides for the
// whole cluster, so "\r\n" counts as one piece of whitespace.
std::string normalized(std::string_view text) {
    std::string joined;
    bool pendingSpace = false;
    for (const auto& cluster : support::graphemeClusters(text)) {
        const std::u32string scalars = support::codePoints(cluster);
        if (scalars.empty() || support::isWhiteSpaceAndNewlines(scalars.front())) {
            pendingSpace = !joined.empty();
            continue;
        }
        if (pendingSpace) joined += ' ';
        pendingSpace = false;
        joined += cluster;
    }
    return joined;
}

PDFPageAnalysis analyzePage(const PdfObj& page, const poppler::page& popplerPage, std::int64_t pageIndex,
                            const PDFCompressionCancellationContext& cancellation, PDFJPEGInspection* jpegInspection) {
    PDFPageAnalysis analysis;
    analysis.pageIndex = pageIndex;
    const Rect mediaBox = rectOf(popplerPage.page_rect(poppler::media_box));
    const Rect reportedCropBox = rectOf(popplerPage.page_rect(poppler::crop_box));
    const Rect cropBox = page.is(PdfType::dictionary) ? emptyCropBox(page).value_or(reportedCropBox) : reportedCropBox;
    analysis.mediaBox = mediaBox.record();
    analysis.cropBox = cropBox.record();
    analysis.rotation = degrees(popplerPage.orientation());
    const Rect scanBounds = cropBox.isEmpty() ? mediaBox : cropBox;

    const bool hasDictionary = page.is(PdfType::dictionary);
    if (hasDictionary) {
        const auto unit = page.get("UserUnit");
        // A missing or non-numeric unit counts as 1.
        analysis.userUnit = unit ? unit->number().value_or(1.0) : 1.0;
    }

    // Starting value for a page without a dictionary: no images and both limits set. No text is
    // extracted from it, and it is classed as digital.
    PDFContentStreamInventory inventory{{}, true, true, 0};
    if (hasDictionary) {
        // A zero or negative unit would divide by zero in the resolution;
        // the recorded unit stays as the page has it.
        const double scanUnit = std::max(analysis.userUnit, std::numeric_limits<double>::denorm_min());
        inventory = PDFContentStreamInventory::inspect(page, scanBounds, scanUnit, cancellation, jpegInspection);
    }

    // The text extraction walks the same content without any bound: a page
    // the bounded scan gave up on (forms that call each other thousands of
    // times over) is not handed to it. Such a document is kept as it is,
    // whatever its text.
    if (!inventory.wasLimited) analysis.normalizedText = normalized(PDFCompressionOriginalPageSource::text(popplerPage));
    analysis.extractedCharacterCount = static_cast<std::int64_t>(support::graphemeCount(analysis.normalizedText));
    // The test uses the normalized text, so a page that holds only whitespace counts as having no
    // text.
    analysis.classification = classify(inventory, scanBounds, !analysis.normalizedText.empty());

    const PageAnnotations annotations = countAnnotations(page);
    analysis.annotationCount = annotations.annotations;
    analysis.linkCount = annotations.links;
    // The images may be moved out only after classify has read them.
    analysis.images = std::move(inventory.images);
    analysis.paintedVectorAreaRatio = inventory.paintedVectorAreaRatio;
    analysis.hasVectorContent = inventory.paintedVectorAreaRatio > 0.01;
    analysis.contentTraversalWasLimited = inventory.wasLimited;
    return analysis;
}

}  // namespace media_compression::PDFCompressionPageAnalysis
