#pragma once
// The inventory of one page's content, and of every form it draws: the
// images with their placement and effective resolution, the share of the
// page covered by painted vector paths, and two flags that say the
// inventory is incomplete. Every scan is bounded (the preflight's budgets,
// 100,000 operator events, 64 open streams, 512 painted rectangles);
// exceeding a bound sets a flag, never fails.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_content_operator_scanner.hpp"
#include "media_compression/pdf_content_stream.hpp"
#include "media_compression/pdf_geometry.hpp"
#include "media_compression/pdf_jpeg_inspection.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

// The array under `key` as a transform when it holds exactly six numbers.
std::optional<AffineTransform> matrix(const pdfmodel::PdfObj& dictionary, std::string_view key);

// The only graphics state the scanner saves and restores.
struct ScannerGraphicsState {
    AffineTransform matrix;
    Rect clipBounds;
};

// One open content stream.
struct ScannerFrame {
    const PDFContentStream* contentStream = nullptr;
    pdfmodel::PdfObj resources;
    AffineTransform matrix;
    // The current clip, approximated by its bounding box.
    Rect clipBounds;
    std::vector<ScannerGraphicsState> graphicsStateStack;
    Rect currentPathBounds = Rect::null();
    std::int64_t currentPathRectangleCount = 0;
    bool hasNonRectanglePathSegment = false;
    bool hasPendingClip = false;
};

struct PDFContentStreamInventory {
    std::vector<PDFImageAnalysis> images;
    // The traversal skipped something.
    bool wasLimited = false;
    // The painted area is an approximation.
    bool scanClassificationWasLimited = false;
    double paintedVectorAreaRatio = 0;

    // Scans `page` (a page dictionary) against `pageBounds`. `userUnit` is
    // the page's /UserUnit (1 when absent); `jpegInspection`, when given,
    // learns every image stream drawn.
    static PDFContentStreamInventory inspect(const pdfmodel::PdfObj& page, const Rect& pageBounds, double userUnit,
                                             const PDFCompressionCancellationContext& cancellation,
                                             PDFJPEGInspection* jpegInspection);
};

// One page scan: the handlers' context.
class PDFContentStreamScannerState {
public:
    static constexpr std::size_t kMaximumDepth = 64;
    static constexpr std::int64_t kMaximumOperatorEvents = 100'000;
    static constexpr std::size_t kMaximumPaintedRectangles = 512;

    PDFContentStreamScannerState(const Rect& pageBounds, double userUnit,
                                 PDFCompressionCancellationContext cancellation, PDFJPEGInspection* jpegInspection);

    // Runs the preflight on `stream` and, when it accepts, the operator
    // scanner with a new frame on top.
    void scan(const PDFContentStream& stream, const pdfmodel::PdfObj& resources, const AffineTransform& matrix,
              const Rect& clipBounds, std::size_t depth);

    // Between 0 and 1: the union of the painted rectangles within the page
    // bounds, as a share of the page's area.
    double paintedVectorAreaRatio() const;

    // The handlers' operations.
    void concatenate(const AffineTransform& transform);
    void pushGraphicsState();
    void popGraphicsState();
    void appendRectangle(const Rect& rectangle);
    void appendPoint(const Point& point);
    void paintPath();
    void finishPath();
    void markClippingPath();
    void drawXObject(const std::string& name);
    void appendImage(const pdfmodel::PdfObj& stream, const pdfmodel::PdfObj& dictionary,
                     const AffineTransform& matrix);
    void scanForm(const pdfmodel::PdfObj& stream, const pdfmodel::PdfObj& dictionary,
                  const AffineTransform& parentMatrix);
    void markInlineImage();

    // The operator event gate: counts one event; false (and `wasLimited`)
    // when cancellation is requested or the events passed their bound.
    bool admitsEvent();
    // An operator whose operands could not be popped.
    void refuseOperands();

    Rect pageBounds;
    double userUnit;
    std::size_t maximumDepth = kMaximumDepth;
    std::vector<PDFImageAnalysis> images;
    bool wasLimited = false;
    bool scanClassificationWasLimited = false;
    std::vector<Rect> paintedBounds;
    std::set<std::string> visitedForms;
    std::vector<ScannerFrame> frames;
    std::int64_t operatorEvents = 0;
    std::int64_t decodedContentBytes = 0;
    std::int64_t contentTokens = 0;
    std::optional<PDFContentOperatorTable> operatorTable;
    PDFCompressionCancellationContext cancellation;
    PDFJPEGInspection* jpegInspection;

private:
    ScannerFrame* current() { return frames.empty() ? nullptr : &frames.back(); }
};

namespace PDFContentStreamScannerCallbacks {
// The handlers of the scanner's operators.
std::optional<PDFContentOperatorTable> makeOperatorTable();
}  // namespace PDFContentStreamScannerCallbacks

// The area covered by the union of `rectangles` (null, empty and
// non-finite ones contribute nothing).
double unionArea(const std::vector<Rect>& rectangles);

}  // namespace media_compression
