// The reading engine: the reader helper runs it on the document it was
// handed (PDFTextReader::read in pdf_reader_process.cpp is the way in).
#include "document_workflow/pdf_reading_engine.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "pdf_document.hpp"
#include "support/error.hpp"
#include "support/unicode.hpp"

namespace document_workflow::PDFReadingEngine {
namespace {

using namespace PDFTextReader;
using Options = PDFTextReader::Options;

// Counts graphemes after trimming, not bytes, so an e with a combining accent is one character and
// a page of blanks is zero.
bool isThin(const std::string& text) {
    auto trimmed = support::trimWhiteSpace(text);
    return support::graphemeCount(trimmed) < static_cast<std::size_t>(kThinPageCharacters);
}

// The page scaled to fit the OCR size, keeping its proportions; an invalid
// image when the page cannot be rendered.
poppler::image renderForRecognition(const poppler::page& page, int& dotsPerInch) {
    poppler::rectf box = page.page_rect(poppler::crop_box);
    double width = box.width();
    double height = box.height();
    auto orientation = page.orientation();
    // page_rect gives the box before the page's rotation, while the renderer applies it, so width
    // and height swap for sideways pages to fit the image as drawn.
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape)
        std::swap(width, height);
    // The negated tests also catch a NaN size, and a zero size never reaches the divisions below.
    if (!(width > 0) || !(height > 0)) return {};
    // The smaller ratio makes both sides fit. With limits of 1800 by 2400, an A4 page of 595 by
    // 842 points gives 3.03 and 2.85, so 2.85 wins and the resolution is about 205 dots per inch.
    double scale = std::min(kPageImageWidth / width, kPageImageHeight / height);
    double resolution = 72.0 * scale;
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    dotsPerInch = static_cast<int>(resolution + 0.5);
    return renderer.render_page(&page, resolution, resolution);
}

// Collects the text page by page: addPage keeps a page's own text or hands the page to recognize,
// and finish joins the pieces. Pages must come in document order, and complete is only ever
// cleared, so one bad page marks the whole result. The options are held by reference and must
// outlive the object.
class Reading {
public:
    Reading(int budget, const Options& options) : budget_(std::max(0, budget)), options_(options) {}

    void addPage(const poppler::page* page, detail::DocumentText& documentText, int index) {
        if (page == nullptr) {
            result_.complete = false;
            return;
        }
        std::string text = documentText.isOpen() ? documentText.pageText(index) : detail::pageText(*page);
        if (!isThin(text)) {
            texts_.push_back(std::move(text));
            return;
        }
        // A thin page's own text is dropped whatever OCR finds.
        if (usedPages_ >= budget_) {
            result_.complete = false;
            return;
        }
        // The page counts against the budget even if rendering it failed. With a budget of 2 and
        // three thin pages, the third adds no text and clears complete.
        recognize(*page);
        ++usedPages_;
        result_.usedOCR = true;
    }

    PDFTextContent finish() {
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            if (i > 0) result_.text += '\n';
            result_.text += texts_[i];
        }
        // Moves the result out, so finish is good for one call.
        return std::move(result_);
    }

private:
    void recognize(const poppler::page& page) {
        int dotsPerInch = 0;
        poppler::image image = renderForRecognition(page, dotsPerInch);
        if (!image.is_valid() || image.format() != poppler::image::format_gray8) {
            result_.complete = false;
            return;
        }
        if (!recognizer_)
            recognizer_ = options_.makeRecognizer ? options_.makeRecognizer() : makeTesseractRecognizer();
        // The pixels belong to image, which has to stay alive during this call.
        auto lines = recognizer_->recognize(PageImage{
            image.width(), image.height(), image.bytes_per_row(), dotsPerInch,
            reinterpret_cast<const std::uint8_t*>(image.const_data())});
        if (lines.empty()) result_.complete = false;
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // One doubtful line clears complete, but its text is kept.
            if (lines[i].confidence < kTrustedLineConfidence) result_.complete = false;
            if (i > 0) text += '\n';
            text += lines[i].text;
        }
        // Added even when empty: an unreadable scan leaves an empty line.
        texts_.push_back(std::move(text));
    }

    int budget_;
    const Options& options_;
    int usedPages_ = 0;
    std::vector<std::string> texts_;
    std::unique_ptr<TextRecognizer> recognizer_;
    PDFTextContent result_;
};

}  // namespace

PDFTextContent read(int descriptor, int maximumOCRPages, const PDFTextReader::Options& options,
                    const std::function<void(int pages)>& opened) {
    auto document = detail::loadPDFDocument(descriptor);
    if (!document || document->is_locked())
        throw support::cocoaError(support::CocoaCode::fileReadCorruptFile);
    int pageCount = document->pages();
    // The count is reported before any page is read, and for an empty document too.
    if (opened) opened(std::max(pageCount, 0));
    if (pageCount <= 0) return PDFTextContent{"", false, true};
    Reading reading(maximumOCRPages, options);
    detail::DocumentText documentText(descriptor);
    for (int index = 0; index < pageCount; ++index) {
        // This loop checks for a stop only between pages, before the next one is created.
        if (options.stop.stop_requested()) throw support::CancellationError();
        std::unique_ptr<poppler::page> page(document->create_page(index));
        reading.addPage(page.get(), documentText, index);
    }
    return reading.finish();
}

}  // namespace document_workflow::PDFReadingEngine
