/*
 * Takes stock of what a page draws: its images with their placement and resolution, and the share
 * of the page covered by painted paths. inspect() resolves the resources and scans the page;
 * operator handlers work on the state, and scanForm() leads back into scan() for nested forms.
 * Each stream being scanned has its own frame with matrix, clip, path and saved graphics states,
 * while images, painted bounds and budgets are shared. wasLimited marks an incomplete scan,
 * scanClassificationWasLimited an inexact path or clip record.
 */
#include "media_compression/pdf_content_stream_scanner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "media_compression/pdf_content_stream_preflight.hpp"
#include "media_compression/pdf_page_resource_resolver.hpp"
#include "media_compression/pdf_single_component_icc_inspection.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

// The identity of a stream object: "num gen" of the indirect object, the
// same for every handle on it while the document is open.
std::string identityText(const PdfObj& stream) {
    if (auto reference = stream.referenceText()) return *std::move(reference);
    // A direct object has no number, so its object identity is used; the prefix keeps it apart
    // from "num gen" texts.
    const auto address = pdfmodel::objectIdentity(stream);
    return "direct " + std::to_string(address.value_or(0));
}

std::int64_t integerOr0(const PdfObj& dictionary, std::string_view key) {
    const auto value = dictionary.get(key);
    return value ? value->integer().value_or(0) : 0;
}

}  // namespace

std::optional<AffineTransform> matrix(const PdfObj& dictionary, std::string_view key) {
    const auto array = dictionary.get(key);
    if (!array || array->arraySize() != 6u) return std::nullopt;
    std::array<double, 6> values{};
    for (std::size_t index = 0; index < values.size(); ++index) {
        const auto item = array->at(index);
        const auto number = item ? item->number() : std::nullopt;
        if (!number) return std::nullopt;
        values[index] = *number;
    }
    return AffineTransform{values[0], values[1], values[2], values[3], values[4], values[5]};
}

// Sweeps over x: between two neighbouring edges the set of covering rectangles is constant, so
// each strip adds its width times the merged length of their y intervals, and overlaps count once.
// Squares of side 2 at x 0 and x 1, both at y 0, give edges 0, 1, 2, 3 and three strips of 2, so 6
// rather than 8.
double unionArea(const std::vector<Rect>& rectangles) {
    std::vector<Rect> kept;
    kept.reserve(rectangles.size());
    for (const auto& rectangle : rectangles) {
        const Rect standard = rectangle.standardized();
        if (standard.isEmpty() || !std::isfinite(standard.x) || !std::isfinite(standard.y) ||
            !std::isfinite(standard.width) || !std::isfinite(standard.height))
            continue;
        kept.push_back(standard);
    }
    std::vector<double> xs;
    xs.reserve(kept.size() * 2);
    for (const auto& rectangle : kept) {
        xs.push_back(rectangle.minX());
        xs.push_back(rectangle.maxX());
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    if (xs.size() < 2) return 0;

    double area = 0;
    std::vector<std::pair<double, double>> intervals;
    for (std::size_t index = 0; index + 1 < xs.size(); ++index) {
        const double x0 = xs[index];
        const double x1 = xs[index + 1];
        intervals.clear();
        for (const auto& rectangle : kept)
            if (rectangle.minX() < x1 && rectangle.maxX() > x0) intervals.emplace_back(rectangle.minY(), rectangle.maxY());
        if (intervals.empty()) continue;
        std::stable_sort(intervals.begin(), intervals.end(),
                         [](const auto& left, const auto& right) { return left.first < right.first; });
        double length = 0;
        double start = intervals.front().first;
        double end = intervals.front().second;
        for (std::size_t next = 1; next < intervals.size(); ++next) {
            const auto [low, high] = intervals[next];
            if (end < low) {
                length += end - start;
                start = low;
                end = high;
            } else {
                end = std::max(end, high);
            }
        }
        length += end - start;
        area += (x1 - x0) * length;
    }
    return area;
}

// userUnit is raised to at least the smallest positive double because appendImage() divides by it.
PDFContentStreamScannerState::PDFContentStreamScannerState(const Rect& pageBounds_, double userUnit_,
                                                           PDFCompressionCancellationContext cancellation_,
                                                           PDFJPEGInspection* jpegInspection_)
    : pageBounds(pageBounds_),
      userUnit(userUnit_ > std::numeric_limits<double>::denorm_min() ? userUnit_
                                                                  : std::numeric_limits<double>::denorm_min()),
      operatorTable(PDFContentStreamScannerCallbacks::makeOperatorTable()),
      cancellation(std::move(cancellation_)),
      jpegInspection(jpegInspection_) {}

// Scans one page or form stream. The byte and token totals run on over all calls for this state,
// so a form drawn twice is paid for twice. A refusal returns before the frame is pushed; after
// that the push is matched by the pop at the end.
void PDFContentStreamScannerState::scan(const PDFContentStream& stream, const PdfObj& resources,
                                        const AffineTransform& matrix_, const Rect& clipBounds, std::size_t depth) {
    // The parts are decoded once: the preflight hands its bytes over.
    std::vector<std::string> decodedParts;
    if (!PDFContentStreamPreflight::accepts(stream, decodedContentBytes, contentTokens, cancellation,
                                            &decodedParts) ||
        depth > maximumDepth) {
        wasLimited = true;
        return;
    }
    ScannerFrame frame;
    frame.contentStream = &stream;
    frame.resources = resources;
    frame.matrix = matrix_;
    frame.clipBounds = clipBounds;
    frames.push_back(std::move(frame));
    if (!operatorTable) {
        wasLimited = true;
    } else {
        PDFContentOperatorScanner scanner(stream, *operatorTable, this, cancellation);
        if (!scanner.scan(std::move(decodedParts))) wasLimited = true;
    }
    frames.pop_back();
}

double PDFContentStreamScannerState::paintedVectorAreaRatio() const {
    const double area = pageBounds.width * pageBounds.height;
    if (!(area > 0) || !std::isfinite(area)) return 0;
    std::vector<Rect> within;
    within.reserve(paintedBounds.size());
    // Clipped to the page first, so paint beyond its edges does not raise the ratio. On a page of
    // 100 by 100, two identical fills of 50 by 50 give 0.25.
    for (const auto& painted : paintedBounds) within.push_back(painted.intersected(pageBounds));
    return std::min(unionArea(within) / area, 1.0);
}

// Counts first and then compares, so at most kMaximumOperatorEvents events are admitted. A
// refusal, by count or by cancellation, marks the scan as limited.
bool PDFContentStreamScannerState::admitsEvent() {
    ++operatorEvents;
    if (cancellation.isCancelled() || operatorEvents > kMaximumOperatorEvents) {
        wasLimited = true;
        return false;
    }
    return true;
}

void PDFContentStreamScannerState::refuseOperands() {
    ++operatorEvents;
    static_cast<void>(cancellation.isCancelled());
    wasLimited = true;
}

void PDFContentStreamScannerState::concatenate(const AffineTransform& transform) {
    if (auto* frame = current()) frame->matrix = AffineTransform::concatenated(transform, frame->matrix);
}

void PDFContentStreamScannerState::pushGraphicsState() {
    if (auto* frame = current()) frame->graphicsStateStack.push_back({frame->matrix, frame->clipBounds});
}

// The stack belongs to the frame, so a form cannot restore a state that its caller saved. One
// restore too many marks the scan as limited and changes nothing else. The path is not part of the
// saved state.
void PDFContentStreamScannerState::popGraphicsState() {
    auto* frame = current();
    if (!frame || frame->graphicsStateStack.empty()) {
        wasLimited = true;
        return;
    }
    frame->matrix = frame->graphicsStateStack.back().matrix;
    frame->clipBounds = frame->graphicsStateStack.back().clipBounds;
    frame->graphicsStateStack.pop_back();
}

void PDFContentStreamScannerState::appendRectangle(const Rect& rectangle) {
    auto* frame = current();
    if (!frame) return;
    // The matrix is applied now, so later changes to it do not move the part of the path already
    // built.
    const Rect placed = rectangle.applying(frame->matrix).standardized();
    frame->currentPathBounds =
        frame->currentPathBounds.isNull() ? placed : frame->currentPathBounds.united(placed);
    ++frame->currentPathRectangleCount;
    // A turned rectangle is recorded by its bounding box, which is larger than the shape, so the
    // path no longer counts as a plain rectangle for clipping.
    if (!frame->matrix.isAxisAligned()) frame->hasNonRectanglePathSegment = true;
}

void PDFContentStreamScannerState::appendPoint(const Point& point) {
    auto* frame = current();
    if (!frame) return;
    const Point placed = point.applying(frame->matrix);
    // A point has a small extent, so a path of lines always paints something.
    const Rect spot{placed.x, placed.y, 0.5, 0.5};
    // With an identity matrix, points at 10,10 and 60,10 unite to 50.5 by 0.5 instead of an area
    // of zero.
    frame->currentPathBounds = frame->currentPathBounds.isNull() ? spot : frame->currentPathBounds.united(spot);
    frame->hasNonRectanglePathSegment = true;
}

// Records the bounding box of the path, cut to the clip in force before this path. A pending clip
// from the same path takes effect only in finishPath(), which therefore has to come last.
void PDFContentStreamScannerState::paintPath() {
    auto* frame = current();
    if (!frame) return;
    if (!frame->currentPathBounds.isEmpty()) {
        if (paintedBounds.size() >= kMaximumPaintedRectangles)
            scanClassificationWasLimited = true;
        else
            paintedBounds.push_back(frame->currentPathBounds.intersected(frame->clipBounds));
    }
    finishPath();
}

// Ends the path with or without painting. A pending clip narrows the clip to the path's bounding
// box, which is exact only for a single axis-aligned rectangle; other paths are flagged as
// inexact. The path fields are then reset so that nothing carries over into the next path.
void PDFContentStreamScannerState::finishPath() {
    auto* frame = current();
    if (!frame) return;
    if (frame->hasPendingClip) {
        if (frame->currentPathRectangleCount != 1 || frame->hasNonRectanglePathSegment)
            scanClassificationWasLimited = true;
        frame->clipBounds = frame->clipBounds.intersected(frame->currentPathBounds);
    }
    frame->currentPathBounds = Rect::null();
    frame->currentPathRectangleCount = 0;
    frame->hasNonRectanglePathSegment = false;
    frame->hasPendingClip = false;
}

void PDFContentStreamScannerState::markClippingPath() {
    if (auto* frame = current()) frame->hasPendingClip = true;
}

void PDFContentStreamScannerState::drawXObject(const std::string& name) {
    const auto* frame = current();
    if (!frame) {
        wasLimited = true;
        return;
    }
    // Looked up through the content stream and not frame->resources, so the resources of the
    // enclosing streams are searched too.
    const auto object = frame->contentStream->resource("XObject", name);
    const auto dictionary = object && object->is(PdfType::stream) ? object->streamDictionary() : std::nullopt;
    const auto subtypeValue = dictionary ? dictionary->get("Subtype") : std::nullopt;
    const auto subtype = subtypeValue ? subtypeValue->name() : std::nullopt;
    if (!subtype) {
        wasLimited = true;
        return;
    }
    if (*subtype == "Image")
        appendImage(*object, *dictionary, frame->matrix);
    else if (*subtype == "Form")
        scanForm(*object, *dictionary, frame->matrix);
    // PostScript and other XObjects draw nothing we measure.
}

void PDFContentStreamScannerState::appendImage(const PdfObj& stream, const PdfObj& dictionary,
                                               const AffineTransform& placement) {
    // A PDF image fills the unit square, so the matrix alone gives its place: a scale of 144 by 72
    // yields 144 by 72 units.
    const Rect placed = Rect{0, 0, 1, 1}.applying(placement).standardized();
    const auto* frame = current();
    const Rect clip = frame ? frame->clipBounds : pageBounds;
    // Resolution is pixels per inch at 72 units to the inch, scaled by userUnit: 600 pixels over
    // 144 units give 300, or 150 with a userUnit of 2. Zero stands for no usable value.
    const std::int64_t width = integerOr0(dictionary, "Width");
    const std::int64_t height = integerOr0(dictionary, "Height");
    // Measured against the placement before clipping.
    const double horizontal =
        placed.width > 0 ? static_cast<double>(width) * 72 / (placed.width * userUnit) : 0;
    const double vertical = placed.height > 0 ? static_cast<double>(height) * 72 / (placed.height * userUnit) : 0;
    double effective = 0;
    if (horizontal > 0 && vertical > 0)
        effective = std::min(horizontal, vertical);
    else if (horizontal > 0)
        effective = horizontal;
    else if (vertical > 0)
        effective = vertical;

    const std::string identity = identityText(stream);
    if (jpegInspection) {
        std::optional<double> maximumDPI;
        // Under a slanted rotation the bounding box is larger than the image and would understate
        // the resolution, so no maximum is passed on.
        if (placement.isAxisAligned()) maximumDPI = std::max(horizontal, vertical);
        jpegInspection->registerStream(stream, identity, maximumDPI);
    }

    PDFImageAnalysis image;
    image.pixelWidth = width;
    image.pixelHeight = height;
    image.placementBounds = placed.intersected(clip).record();
    image.effectiveDPI = effective;
    if (const auto bits = dictionary.get("BitsPerComponent")) image.bitsPerComponent = bits->integer();
    if (const auto space = dictionary.get("ColorSpace")) image.colorSpaceName = space->name();
    image.objectIdentity = identity;
    image.isInline = false;
    image.singleComponentICC = PDFSingleComponentICCInspection::state(dictionary);
    images.push_back(std::move(image));
}

void PDFContentStreamScannerState::scanForm(const PdfObj& stream, const PdfObj& dictionary,
                                            const AffineTransform& parentMatrix) {
    const std::string identity = identityText(stream);
    // Only forms being drawn right now are in the set, because the identity is erased at the end;
    // the same form may be drawn again later, and a loop through other forms stops here as well.
    if (!visitedForms.insert(identity).second) return;  // a form drawing itself is not entered again
    if (frames.empty() || frames.size() >= maximumDepth) {
        wasLimited = true;
    } else {
        if (jpegInspection) {
            const auto key = pdfmodel::objectIdentity(dictionary);
            if (jpegInspection->inspectedGraphics.size() > PDFJPEGInspection::kMaximumInspectedGraphics - 1)
                jpegInspection->limited = true;
            else if (key)
                jpegInspection->inspectedGraphics.insert(*key);
        }
        const AffineTransform formMatrix = matrix(dictionary, "Matrix").value_or(AffineTransform::identity());
        const auto ownResources = dictionary.get("Resources");
        const ScannerFrame& parent = frames.back();
        const PdfObj resources =
            ownResources && ownResources->is(PdfType::dictionary) ? *ownResources : parent.resources;
        const PDFContentStream form = PDFContentStream::forForm(stream, resources, parent.contentStream);
        // The form's /BBox is not applied: the clip stays the drawing frame's.
        const Rect clip = parent.clipBounds;
        // The form matrix goes before the placement matrix. frames.size() is the new depth: 1 for
        // a form drawn by the page, 2 for a form inside it.
        scan(form, resources, AffineTransform::concatenated(formMatrix, parentMatrix), clip, frames.size());
    }
    visitedForms.erase(identity);
}

// An inline image is recorded by placement only; pixel size, resolution and identity are not set.
void PDFContentStreamScannerState::markInlineImage() {
    const auto* frame = current();
    if (!frame) return;
    PDFImageAnalysis image;
    image.placementBounds = Rect{0, 0, 1, 1}.applying(frame->matrix).standardized().intersected(frame->clipBounds).record();
    image.isInline = true;
    images.push_back(std::move(image));
}

PDFContentStreamInventory PDFContentStreamInventory::inspect(const PdfObj& page, const Rect& pageBounds,
                                                             double userUnit,
                                                             const PDFCompressionCancellationContext& cancellation,
                                                             PDFJPEGInspection* jpegInspection) {
    PDFContentStreamScannerState state(pageBounds, userUnit, cancellation, jpegInspection);
    const auto resolution = PDFPageResourceResolver::resolve(page);
    // Resources found invalid give an empty result with both limit flags set, so it cannot pass
    // for a page without images.
    if (resolution.outcome == PDFPageResourceResolution::Outcome::invalid) return {{}, true, true, 0};
    const PdfObj resources =
        resolution.outcome == PDFPageResourceResolution::Outcome::found ? resolution.dictionary : page;
    const PDFContentStream content = PDFContentStream::forPage(page, resources);
    // Scanning starts with the identity matrix and the page as clip, so the recorded bounds are in
    // page coordinates.
    state.scan(content, resources, AffineTransform::identity(), pageBounds, 0);
    return {std::move(state.images), state.wasLimited, state.scanClassificationWasLimited,
            state.paintedVectorAreaRatio()};
}

}  // namespace media_compression
