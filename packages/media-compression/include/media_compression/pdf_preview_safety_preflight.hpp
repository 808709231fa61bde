#pragma once
// Whether drawing a PDF stays within fixed limits, decided before it is
// shown or rendered: 1 to 2,048 pages, page boxes of sane size, a caller's
// budget of decoded resource bytes per page, and the limits of the bounded
// preview traversal. Nothing is written anywhere.
#include <cstdint>
#include <optional>
#include <string_view>

#include "media_compression/pdf_preview_resource_traversal.hpp"

namespace media_compression {

struct PDFPreviewSafetyResult {
    std::int64_t pageCount = 0;
    // The largest number of decoded bytes one traversed page needed.
    std::int64_t decodedResourceBytes = 0;

    friend bool operator==(const PDFPreviewSafetyResult&, const PDFPreviewSafetyResult&) = default;
};

namespace PDFPreviewSafetyPreflight {

// The largest per-page budget `inspect` accepts.
inline constexpr std::int64_t maximumDecodedResourceBytes = 268'435'456;

inline constexpr std::int64_t kMaximumPageCount = 2'048;

// Every page's boxes are checked; every page is traversed, or only the one
// at `previewPageIndex` (zero-based) when given. Throws
// PDFPreviewSafetyError, or support::CancellationError when the calling
// thread's task is cancelled.
PDFPreviewSafetyResult inspect(std::string_view data, std::int64_t maximumDecodedResourceBytes,
                               std::optional<std::int64_t> previewPageIndex = std::nullopt);

// A page box (x, y, width, height in points) that a renderer can draw at
// twice its size: finite, each side above 0 and at most 20,000 points, and
// at most 67,108,864 pixels at 2 pixels a point.
bool isUsablePageBox(double x, double y, double width, double height);

}  // namespace PDFPreviewSafetyPreflight
}  // namespace media_compression
