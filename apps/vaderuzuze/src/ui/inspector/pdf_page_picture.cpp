/*
 * Opens PDF files for the preview and draws single pages as images that fit a given pixel frame. A
 * caller first obtains a document from openPreviewDocument() and then passes it to
 * renderFittedPage(), which has the target size worked out before it draws. Failures come back as
 * a null pointer or null image, without a reason.
 */
#include "ui/inspector/pdf_page_picture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "support/unique_fd.hpp"

namespace vaderuzuze::ui {
namespace {

void ignorePopplerMessage(const std::string&, void*) {}

// Poppler writes every complaint about a broken file to the standard
// error; the preview simply shows nothing for such a file.
void silencePoppler() {
    // The error function is global to poppler, and several previews may open files on different
    // threads, so it is set exactly once.
    static std::once_flag silenced;
    std::call_once(silenced, [] { poppler::set_debug_error_function(&ignorePopplerMessage, nullptr); });
}

}  // namespace

std::shared_ptr<poppler::document> openPreviewDocument(const std::string& path) {
    silencePoppler();
    // With O_NONBLOCK, opening a pipe that has no writer returns at once instead of waiting; the
    // file type check then rejects it.
    const support::UniqueFd file(support::openCloexec(path.c_str(), O_RDONLY | O_NONBLOCK));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    // Read through the descriptor checked above, not the name again.
    std::shared_ptr<poppler::document> document(
        poppler::document::load_from_file("/proc/self/fd/" + std::to_string(file.get())));
    // Poppler also returns a document object for a file that still needs its password, hence the
    // lock test.
    if (!document || document->is_locked() || document->pages() < 1) return nullptr;
    return document;
}

QSize fittedPixelSize(double widthPoints, double heightPoints, QSize frame) {
    if (!std::isfinite(widthPoints) || !std::isfinite(heightPoints) || widthPoints <= 0 || heightPoints <= 0 ||
        frame.isEmpty())
        return {};
    // The smaller ratio makes both sides fit. A page of 595 by 842 points in a 300 by 420 frame
    // gives min(0.504, 0.499), so 297 by 420 pixels.
    const double scale = std::min(frame.width() / widthPoints, frame.height() / heightPoints);
    const auto side = [](double pixels, int limit) {
        // Very long, thin pages would round to zero: 10000 by 1 points in the same frame gives a
        // height of 0.03, which is raised to 1.
        return std::clamp(static_cast<int>(std::lround(pixels)), 1, limit);
    };
    return {side(widthPoints * scale, frame.width()), side(heightPoints * scale, frame.height())};
}

QImage renderFittedPage(poppler::document& document, int index, QSize frame) {
    if (index < 0 || index >= document.pages()) return {};
    const std::unique_ptr<poppler::page> page(document.create_page(index));
    if (!page) return {};
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    // The crop box is given unrotated while the page is drawn rotated, so a quarter turn swaps the
    // sides.
    const bool turned = page->orientation() == poppler::page::landscape ||
                        page->orientation() == poppler::page::seascape;
    const double width = turned ? box.height() : box.width();
    const double height = turned ? box.width() : box.height();
    const QSize pixels = fittedPixelSize(width, height, frame);
    if (pixels.isEmpty()) return {};
    // A point is 1/72 inch. For 297 pixels across 595 points this gives about 35.9 dots per inch.
    const double dotsPerInch = 72.0 * pixels.width() / width;

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    // Only the fitted area is drawn, whatever the page declares.
    const poppler::image drawn =
        renderer.render_page(page.get(), dotsPerInch, dotsPerInch, 0, 0, pixels.width(), pixels.height());
    if (!drawn.is_valid() || drawn.width() <= 0 || drawn.height() <= 0) return {};
    const QImage view(reinterpret_cast<const uchar*>(drawn.const_data()), drawn.width(), drawn.height(),
                      drawn.bytes_per_row(), QImage::Format_ARGB32);
    // The view only borrows the pixels of the poppler image, which is destroyed on return; the
    // deep copy keeps the result valid.
    return view.copy();
}

}  // namespace vaderuzuze::ui
