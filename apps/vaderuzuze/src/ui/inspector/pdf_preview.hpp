#pragma once
// The inspector's preview of one PDF: one page at a time, fitted into the
// preview's frame, behind rounded corners.
//
// Opening and drawing run off the main thread, one attempt at a time. The
// document is opened only when the location differs from the one shown,
// so the many updates while an operation reports progress cost nothing.
// A file that cannot be opened leaves the preview empty and is tried again
// at the next update. Page Up and Page Down turn the pages.
#include <QImage>
#include <QSize>
#include <QWidget>

#include <memory>
#include <optional>

#include "support/file_url.hpp"

namespace poppler {
class document;
}

namespace vaderuzuze::ui {

class PDFPreview final : public QWidget {
    Q_OBJECT

public:
    // The frame in points and its corner radius.
    static constexpr QSize kFrame{300, 420};
    static constexpr int kCornerRadius = 12;

    explicit PDFPreview(support::FileURL url, QWidget* parent = nullptr);
    ~PDFPreview() override;

    // Shows `url`: keeps the document when it is the one shown, otherwise
    // opens it (or, while an attempt runs, once that attempt ended).
    void updateDocument(const support::FileURL& url);

    const support::FileURL& url() const noexcept { return url_; }
    // The location of the document shown; none while there is none.
    const std::optional<support::FileURL>& documentURL() const noexcept { return documentURL_; }
    int pageCount() const noexcept { return pageCount_; }
    int currentPage() const noexcept { return page_; }
    // The picture of the current page, at the screen's pixel ratio.
    const QImage& picture() const noexcept { return picture_; }
    // How often a document was opened, for the test that rebuilds open
    // nothing again.
    int openAttempts() const noexcept { return openAttempts_; }
    bool working() const noexcept { return working_; }

    void showPreviousPage();
    void showNextPage();

signals:
    // An attempt to open or draw ended, whatever its outcome.
    void attemptEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Attempt;

    QSize pixelFrame() const;
    void open();
    void draw(int page);
    void finished(const std::shared_ptr<Attempt>& attempt);

    support::FileURL url_;
    std::optional<support::FileURL> documentURL_;
    std::shared_ptr<poppler::document> document_;
    int pageCount_ = 0;
    int page_ = 0;
    QImage picture_;
    bool working_ = false;
    std::optional<int> pendingPage_;
    int openAttempts_ = 0;
};

}  // namespace vaderuzuze::ui
