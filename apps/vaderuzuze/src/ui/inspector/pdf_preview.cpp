/*
 * Keeps one page picture of one PDF and paints it centred, while opening and drawing happen in
 * attempts off the main thread. updateDocument() and draw() start an attempt, or leave the wish in
 * url_ or pendingPage_ when one is running. finished() takes over the result and then starts what
 * was left waiting. The flag working_ keeps attempts from overlapping, so that the document is not
 * used by two threads at once.
 */
#include "ui/inspector/pdf_preview.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <poppler-document.h>

#include <algorithm>
#include <utility>

#include "ui/widgets/off_main_thread.hpp"
#include "ui/inspector/pdf_page_picture.hpp"

namespace vaderuzuze::ui {

// One run off the main thread: it opens the document when it has none,
// then draws one page. Written there, read on the main thread after.
struct PDFPreview::Attempt {
    // The location at the start of the run; finished() compares it with url_ to recognise a result
    // that is out of date.
    support::FileURL url;
    std::shared_ptr<poppler::document> document;
    bool opening = false;
    int page = 0;
    QSize frame;
    int pageCount = 0;
    QImage picture;
};

PDFPreview::PDFPreview(support::FileURL url, QWidget* parent) : QWidget(parent), url_(std::move(url)) {
    setFixedSize(kFrame);
    setFocusPolicy(Qt::ClickFocus);
    updateDocument(url_);
}

PDFPreview::~PDFPreview() = default;

QSize PDFPreview::pixelFrame() const {
    // The frame is in points, the picture in device pixels: a ratio of 1.5 turns 300 by 420 into
    // 450 by 630.
    const double ratio = devicePixelRatioF();
    return {static_cast<int>(kFrame.width() * ratio), static_cast<int>(kFrame.height() * ratio)};
}

void PDFPreview::updateDocument(const support::FileURL& url) {
    url_ = url;
    // While an attempt runs, only the new location is noted, and finished() comes back for it. An
    // empty documentURL_ equals no location, so a failed opening is tried again at the next call.
    if (documentURL_ == url_ || working_) return;
    documentURL_.reset();
    document_.reset();
    pageCount_ = 0;
    page_ = 0;
    picture_ = QImage();
    QWidget::update();
    open();
}

// Opens the file and draws its first page in one run. The caller must have made sure that no
// attempt is running.
void PDFPreview::open() {
    ++openAttempts_;
    auto attempt = std::make_shared<Attempt>();
    attempt->url = url_;
    attempt->opening = true;
    attempt->frame = pixelFrame();
    working_ = true;
    runOffMainThread(
        this,
        [attempt] {
            attempt->document = openPreviewDocument(attempt->url.path());
            if (!attempt->document) return;
            attempt->pageCount = attempt->document->pages();
            attempt->picture = renderFittedPage(*attempt->document, 0, attempt->frame);
        },
        [this, attempt](std::optional<QString>) { finished(attempt); });
}

void PDFPreview::draw(int page) {
    // Also catches the -1 that showNextPage() computes while the page count is 0.
    if (!document_ || page < 0 || page >= pageCount_) return;
    if (working_) {
        // Only the latest wish is kept; pages asked for in between are not drawn.
        pendingPage_ = page;
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->url = url_;
    attempt->document = document_;
    attempt->page = page;
    attempt->pageCount = pageCount_;
    attempt->frame = pixelFrame();
    working_ = true;
    runOffMainThread(
        this, [attempt] { attempt->picture = renderFittedPage(*attempt->document, attempt->page, attempt->frame); },
        [this, attempt](std::optional<QString>) { finished(attempt); });
}

void PDFPreview::finished(const std::shared_ptr<Attempt>& attempt) {
    working_ = false;
    // A result for another location, or one without a document, is dropped and leaves the shown
    // state as it is.
    if (attempt->url == url_ && attempt->document) {
        if (attempt->opening) {
            documentURL_ = attempt->url;
            document_ = attempt->document;
            pageCount_ = attempt->pageCount;
        }
        page_ = attempt->page;
        picture_ = attempt->picture;
        picture_.setDevicePixelRatio(devicePixelRatioF());
        QWidget::update();
    }
    // Sent after working_ is cleared and before a waiting request is started, so receivers see the
    // outcome of this attempt.
    emit attemptEnded();
    if (attempt->url != url_) {
        // A waiting page number belongs to the former document and means nothing in the new one.
        pendingPage_.reset();
        updateDocument(url_);
    } else if (pendingPage_) {
        const int page = *pendingPage_;
        pendingPage_.reset();
        if (page != page_) draw(page);
    }
}

// Counts from the waiting page if there is one, so repeated presses during a slow drawing add up:
// with page 4 waiting, the next press asks for 5.
void PDFPreview::showPreviousPage() { draw(std::max(0, (pendingPage_ ? *pendingPage_ : page_) - 1)); }

void PDFPreview::showNextPage() { draw(std::min(pageCount_ - 1, (pendingPage_ ? *pendingPage_ : page_) + 1)); }

void PDFPreview::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_PageUp) {
        showPreviousPage();
    } else if (event->key() == Qt::Key_PageDown) {
        showNextPage();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void PDFPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // Set before the fill and the picture, so that the rounded corners cut off both.
    painter.setClipPath(frame);
    painter.fillRect(rect(), palette().color(QPalette::AlternateBase));
    if (picture_.isNull()) return;
    // Back from pixels to points for centring: 594 by 840 pixels at ratio 2 are 297 by 420 points,
    // drawn 1.5 points from the left edge.
    const QSizeF shown = QSizeF(picture_.size()) / picture_.devicePixelRatio();
    const QPointF corner((width() - shown.width()) / 2, (height() - shown.height()) / 2);
    painter.drawImage(corner, picture_);
}

}  // namespace vaderuzuze::ui
