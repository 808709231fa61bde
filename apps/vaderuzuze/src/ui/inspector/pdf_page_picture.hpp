#pragma once
// Pictures of PDF pages for the inspector's preview, through poppler. Runs
// off the main thread; one document is used by one thread at a time.
#include <QImage>
#include <QSize>

#include <memory>
#include <string>

namespace poppler {
class document;
}

namespace vaderuzuze::ui {

// The document at `path`, or nothing when it is no readable, unlocked PDF
// with at least one page. Only a regular file is opened (a pipe would
// hold the reader forever).
std::shared_ptr<poppler::document> openPreviewDocument(const std::string& path);

// The pixel size of a page of the given size in points scaled, up or
// down, to fit `frame` whole; empty for a size that is no positive, finite
// number of points. Computed before any picture is allocated, so that a
// huge page never costs more than the frame.
QSize fittedPixelSize(double widthPoints, double heightPoints, QSize frame);

// The page at `index` fitted to `frame` pixels; a null image when the page
// does not exist, has no usable size or cannot be drawn.
QImage renderFittedPage(poppler::document& document, int index, QSize frame);

}  // namespace vaderuzuze::ui
