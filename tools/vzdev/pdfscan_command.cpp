// The content scanner's inventory of every page of a PDF as JSON: the
// images drawn (pixel size, placement, effective DPI, identity, inline),
// the two limit flags and the painted vector area ratio. With --events,
// each page's tagged content events instead (null when the page has no
// complete list), with --oc including the optional-content events.
#include <cmath>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "commands.hpp"
#include "media_compression/pdf_content_stream_scanner.hpp"
#include "media_compression/pdf_tagged_content_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/json.hpp"

namespace vzdev {
namespace {

using media_compression::Rect;
using media_compression::pdfmodel::PdfObj;

// Turns a box given as two corners into origin and size. Returns nullopt unless the array has
// exactly four entries and each is a number, so a damaged box counts as absent and pageBounds()
// moves on. For example [0 0 612 792] gives width 612 and height 792; with the corners swapped the
// subtraction gives -612 and -792, which is why the result is standardized.
std::optional<Rect> boxRect(const QPDFObjectHandle& box) {
    const PdfObj array(box);
    if (array.arraySize() != 4u) return std::nullopt;
    double corners[4];
    for (std::size_t index = 0; index < 4; ++index) {
        const auto item = array.at(index);
        const auto number = item ? item->number() : std::nullopt;
        if (!number) return std::nullopt;
        corners[index] = *number;
    }
    return Rect{corners[0], corners[1], corners[2] - corners[0], corners[3] - corners[1]}.standardized();
}

// The crop box unless it is empty, else the media box, as the analysis
// chooses; both inherited through the page tree.
Rect pageBounds(const PdfObj& page) {
    // An exception while the boxes are looked up is swallowed here, so one page with a broken box
    // does not end the command. The page is then inventoried with the null rectangle as its
    // bounds.
    try {
        QPDFPageObjectHelper helper(page.handle());
        // Only the crop box is tested for emptiness. The media box below is the last choice and is
        // returned as it stands.
        if (const auto crop = boxRect(helper.getCropBox()); crop && !crop->isEmpty()) return *crop;
        if (const auto media = boxRect(helper.getMediaBox())) return *media;
    } catch (const std::exception&) {
    }
    return Rect::null();
}

// Infinity and NaN have no JSON number, so a rectangle without a finite origin becomes null.
// Otherwise the order is x, y, width, height, not two corners.
support::Json rectJson(const media_compression::PDFRectangle& rectangle) {
    if (!std::isfinite(rectangle.x) || !std::isfinite(rectangle.y)) return nullptr;  // the null rectangle
    return support::Json::array({rectangle.x, rectangle.y, rectangle.width, rectangle.height});
}

// Makes one entry for each page, in page order and with zero-based indexes. A reader must keep two
// cases apart: null means that inspect() returned no list, while an empty array means that it
// returned a list without events.
support::Json eventsJson(const media_compression::pdfmodel::Document& document, bool includeOptionalContent,
                         const media_compression::PDFCompressionCancellationContext& cancellation) {
    support::Json pages = support::Json::array();
    for (std::size_t index = 0; index < document.pageCount(); ++index) {
        const auto events = media_compression::PDFTaggedContentInventory::inspect(document.page(index),
                                                                                  includeOptionalContent, cancellation);
        support::Json entry;
        entry["pageIndex"] = index;
        if (events) {
            // Set to an array before the loop, so a page whose list is empty still prints []
            // instead of leaving the key out.
            entry["events"] = support::Json::array();
            for (const auto& event : *events) entry["events"].push_back(event);
        } else {
            entry["events"] = nullptr;
        }
        pages.push_back(std::move(entry));
    }
    return pages;
}

}  // namespace

int pdfscanCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage = "usage: vzdev pdfscan FILE [--events [--oc]]";
    if (arguments.empty()) return fail(usage);
    bool events = false;
    bool optionalContent = false;
    // The first argument is taken as the file, so options can only follow it. Their order is free
    // and a repeated one changes nothing, because the loop only sets flags.
    for (const char* option : arguments.subspan(1)) {
        const std::string_view text(option);
        if (text == "--events")
            events = true;
        else if (text == "--oc")
            optionalContent = true;
        else
            return fail(usage);
    }
    // Checked after the loop so that "--oc --events" is accepted as well. Alone, --oc is refused,
    // since only eventsJson() uses it.
    if (optionalContent && !events) return fail(usage);
    const auto document = media_compression::pdfmodel::Document::open(pathArgument(arguments[0]).path());
    if (!document) return fail("the file cannot be read as a PDF");
    // One context is taken for the whole run and passed to the inspection of every page, in both
    // modes.
    const auto cancellation = media_compression::PDFCompressionCancellationContext::currentTask();
    if (events) {
        support::Json output;
        output["pages"] = eventsJson(*document, optionalContent, cancellation);
        std::cout << support::encodeJson(output) << '\n';
        // The stream's state decides the exit status, so an output error it has recorded gives 1
        // instead of a silent success.
        return std::cout ? 0 : 1;
    }
    support::Json pages = support::Json::array();
    for (std::size_t index = 0; index < document->pageCount(); ++index) {
        const auto& page = document->page(index);
        // A missing UserUnit and one that is not a number both count as 1. The value scales the
        // page's units of 1/72 inch: with UserUnit 2, a width of 612 units is 17 inches instead of
        // 8.5.
        const auto unitValue = page.get("UserUnit");
        const double userUnit = unitValue ? unitValue->number().value_or(1) : 1;
        const auto inventory = media_compression::PDFContentStreamInventory::inspect(page, pageBounds(page), userUnit,
                                                                                     cancellation, nullptr);
        support::Json images = support::Json::array();
        for (const auto& image : inventory.images) {
            support::Json entry;
            entry["pixelWidth"] = image.pixelWidth;
            entry["pixelHeight"] = image.pixelHeight;
            entry["placementBounds"] = rectJson(image.placementBounds);
            entry["effectiveDPI"] = image.effectiveDPI;
            // The explicit Json gives both branches of the conditional a common type; an image
            // without an identity prints null rather than losing the key.
            entry["objectIdentity"] = image.objectIdentity ? support::Json(*image.objectIdentity) : nullptr;
            entry["isInline"] = image.isInline;
            images.push_back(std::move(entry));
        }
        support::Json entry;
        entry["pageIndex"] = index;
        entry["images"] = std::move(images);
        entry["wasLimited"] = inventory.wasLimited;
        entry["scanClassificationWasLimited"] = inventory.scanClassificationWasLimited;
        entry["paintedVectorAreaRatio"] = inventory.paintedVectorAreaRatio;
        pages.push_back(std::move(entry));
    }
    support::Json output;
    output["pages"] = std::move(pages);
    std::cout << support::encodeJson(output) << '\n';
    return std::cout ? 0 : 1;
}

}  // namespace vzdev
