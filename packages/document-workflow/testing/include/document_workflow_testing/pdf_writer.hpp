#pragma once
// Writes small PDFs for tests: pages with a text layer (Helvetica, one text
// run per placed string) and pages that only show a picture, so that a test
// states the document it needs instead of shipping a binary fixture.
#include <cstdint>
#include <string>
#include <vector>

namespace document_workflow::testing {

// A string drawn at (x, y) points from the page's lower left corner.
// Characters outside Windows-1252 are drawn as invisible glyphs whose text
// is still the character itself, so a text layer can hold any Unicode text
// (combining marks, joiners) while the visible letters stay plain. Such
// glyphs have no width, and poppler drops a repeated glyph at one position
// as a duplicate, so one string should not repeat such a character in a row.
struct PlacedText {
    double x = 72;
    double y = 770;
    double fontSize = 12;
    std::string text;  // UTF-8
};

// Eight-bit gray pixels, rows from top to bottom, 0 black, 255 white.
struct GrayPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

struct PageSize {
    double width = 595;  // A4 in points
    double height = 842;
};

class PDFWriter {
public:
    PDFWriter& textPage(std::vector<PlacedText> runs, PageSize size = {});
    // One run per line from the top left margin, 12 pt, 16 pt apart.
    PDFWriter& textLines(const std::vector<std::string>& lines, PageSize size = {});
    // A page whose only content is the picture, stretched over the page.
    PDFWriter& picturePage(GrayPicture picture, PageSize size = {});
    // A page as a scanner makes it: the lines set large and rendered at
    // `dotsPerInch`, kept as a picture only (no text layer).
    PDFWriter& scannedPage(const std::vector<std::string>& lines, int dotsPerInch = 150,
                           PageSize size = {});
    PDFWriter& documentTitle(std::string title);

    std::string data() const;
    void writeTo(const std::string& path) const;

private:
    struct Page {
        PageSize size;
        std::vector<PlacedText> runs;
        GrayPicture picture;
        bool isPicture = false;
    };
    std::vector<Page> pages_;
    std::string title_;
    bool hasTitle_ = false;
};

// The page rendered by poppler into gray pixels.
GrayPicture renderPage(const std::string& pdfData, int pageIndex, double dotsPerInch);

// The same document encrypted (AES-256) so that it opens only with the
// user password.
std::string withUserPassword(const std::string& pdfData, const std::string& password);

// The same document with an output intent as a PDF/A document names one:
// the colour profile (ICC bytes, three components) it was made for.
std::string withOutputIntent(const std::string& pdfData, const std::string& iccProfile);

// A well-formed document whose page tree is empty.
std::string zeroPagePDF();

// Hostile documents of a few kilobytes that take a reader far longer than
// their size suggests. The fan-out: the page draws form X0, every form
// draws the next one twice, `levels` deep, and the last form shows a word,
// so the text layer takes 2^levels drawings.
std::string formFanOutPDF(int levels);
// `pages` pages that each draw one 8-bit gray image declared `width` by
// `height` pixels, whose compressed data is a few hundred bytes: a page
// rendered for OCR scales the whole declared image.
std::string giantDeclaredImagePDF(int pages, int width = 100000, int height = 100000);

}  // namespace document_workflow::testing
