/*
 * Writes test PDFs by hand, renders their pages to gray pictures with Poppler and rewrites
 * finished files with QPDF. PDFWriter gathers pages through chained calls, and data() turns them
 * into numbered objects in an ObjectFile. Page text passes through FontCodes, which picks one-byte
 * codes and remembers their Unicode values, so the font object can be completed only after the
 * last page is encoded. A scanned page takes a detour: its text is written by a second writer,
 * rendered, and stored as a picture. The closing functions take complete PDF bytes, or none, and
 * return new ones.
 */
#include "document_workflow_testing/pdf_writer.hpp"

#include <array>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace document_workflow::testing {
namespace {

// Windows-1252 upper half that differs from Latin-1.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Expects well-formed UTF-8: the lead byte alone decides the length, and continuation bytes are
// masked without being checked.
std::vector<char32_t> decodeUTF8(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte 0xC3 gives two bytes, 0xE2 three and 0xF0 four.
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
        // The second bound keeps a sequence cut off at the end of the text from being read past
        // its end.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

// Returns -1 for a character the encoding lacks. The euro sign U+20AC sits at index 0 of the table
// and becomes 0x80; U+201E at index 4 becomes 0x84.
int windows1252Code(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    // Unassigned codes are stored as 0 in the table, so U+0000 must be kept from matching one of
    // them.
    for (std::size_t i = 0; i < kWindows1252High.size(); ++i)
        if (kWindows1252High[i] == c && c != 0) return static_cast<int>(0x80 + i);
    return -1;
}

// PDF numbers allow no exponent and need a point as decimal separator, which to_chars gives in any
// locale: 595 becomes 595.000.
std::string number(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    return std::string(buffer, result.ptr);
}

// An int argument would be ambiguous between this overload and the one for double, hence the casts
// to long at the callers.
std::string number(long value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string hex4(unsigned value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return out;
}

// Characters from U+10000 on need a surrogate pair: U+1F600 leaves 0xF600 after the subtraction,
// whose upper bits 0x3D and lower bits 0x200 give D83DDE00.
std::string utf16Hex(char32_t c) {
    if (c < 0x10000) return hex4(static_cast<unsigned>(c));
    char32_t v = c - 0x10000;
    return hex4(0xD800 + static_cast<unsigned>(v >> 10)) + hex4(0xDC00 + static_cast<unsigned>(v & 0x3FF));
}

// Character codes of the one font: Windows-1252 where it can, free control
// codes for everything else. The ToUnicode map names every code used.
class FontCodes {
public:
    // Besides returning the bytes for the page, this records each code's character, so
    // toUnicodeCMap() must run after the last call.
    std::string encode(std::string_view text) {
        std::string bytes;
        for (char32_t c : decodeUTF8(text)) {
            int code = windows1252Code(c);
            if (code < 0) code = extraCode(c);
            unicodeOf_[code] = c;
            bytes.push_back(static_cast<char>(code));
        }
        return bytes;
    }

    // Maps the recorded codes back to Unicode, so that text extraction also finds characters whose
    // codes mean nothing in WinAnsiEncoding.
    std::string toUnicodeCMap() const {
        std::string map =
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
            "1 begincodespacerange <00> <FF> endcodespacerange\n";
        auto entry = unicodeOf_.begin();
        while (entry != unicodeOf_.end()) {
            std::size_t chunk = 0;
            std::string lines;
            // A bfchar block may hold at most 100 entries, so 150 codes become blocks of 100 and
            // 50. The lines are collected first because the count stands in front of them. The
            // substr(2) cuts 0041 to 41, matching the one-byte code space.
            for (; entry != unicodeOf_.end() && chunk < 100; ++entry, ++chunk)
                lines += "<" + hex4(static_cast<unsigned>(entry->first)).substr(2) + "> <" +
                         utf16Hex(entry->second) + ">\n";
            map += number(static_cast<long>(chunk)) + " beginbfchar\n" + lines + "endbfchar\n";
        }
        return map + "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    }

private:
    // Hands out 1, 2, 3 and so on in order of first appearance; a character seen before keeps its
    // code. Control characters in the text, such as a newline, land here too.
    int extraCode(char32_t c) {
        auto known = extraCodes_.find(c);
        if (known != extraCodes_.end()) return known->second;
        int code = 1 + static_cast<int>(extraCodes_.size());
        // 0x20 is already the space, which leaves 31 codes for one document.
        if (code > 0x1F) throw std::runtime_error("too many characters outside Windows-1252");
        extraCodes_[c] = code;
        return code;
    }

    // Its size yields the next free code, so entries must not be removed.
    std::map<char32_t, int> extraCodes_;
    // Sorted by code, which makes the map's output independent of the order in which the text used
    // the characters.
    std::map<int, char32_t> unicodeOf_;
};

std::string literalString(const std::string& bytes) {
    std::string out = "(";
    for (char ch : bytes) {
        auto byte = static_cast<unsigned char>(ch);
        // An unbalanced parenthesis would end the string early or leave it open, and a backslash
        // would start an escape.
        if (ch == '(' || ch == ')' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20) {
            // Three digits are written even for small codes, so a digit following in the text is
            // not taken into the escape: code 1 before "7" gives \0017. A raw control byte such as
            // a carriage return could be read back as a different one.
            const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                  static_cast<char>('0' + ((byte >> 3) & 7)),
                                  static_cast<char>('0' + (byte & 7))};
            out.append(octal, 4);
        } else {
            out += ch;
        }
    }
    return out + ")";
}

// FEFF marks the string as big-endian UTF-16, which lets the title hold characters outside the
// page font's codes.
std::string textString(std::string_view utf8) {
    std::string hex = "<FEFF";
    for (char32_t c : decodeUTF8(utf8)) hex += utf16Hex(c);
    return hex + ">";
}

// Collects numbered objects and writes them with a cross-reference table.
class ObjectFile {
public:
    // Object numbers start at 1, one above the index. Reserving lets other objects refer to a
    // number whose body is set later; it must be set before write(), or the object comes out
    // empty.
    int reserve() { objects_.emplace_back(); return static_cast<int>(objects_.size()); }
    // The number must come from reserve() or add(), since it is used as an index without a check.
    void set(int number, std::string body) { objects_[static_cast<std::size_t>(number - 1)] = std::move(body); }
    int add(std::string body) {
        int n = reserve();
        set(n, std::move(body));
        return n;
    }
    static std::string stream(const std::string& dictionaryEntries, const std::string& bytes) {
        return "<< " + dictionaryEntries + " /Length " + number(static_cast<long>(bytes.size())) +
               " >>\nstream\n" + bytes + "\nendstream";
    }
    // Offsets are counted in bytes of the output so far, so nothing may be inserted ahead of an
    // object once it is written. An info number of 0 leaves the /Info entry out.
    std::string write(int root, int info) const {
        // The comment line with four bytes above 0x7F tells other programs to treat the file as
        // binary.
        std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            offsets.push_back(out.size());
            out += number(static_cast<long>(i + 1)) + " 0 obj\n" + objects_[i] + "\nendobj\n";
        }
        std::size_t xref = out.size();
        // Entry 0 heads the list of free objects, so the count is one more than the number of
        // objects: seven objects give "0 8".
        out += "xref\n0 " + number(static_cast<long>(objects_.size() + 1)) + "\n0000000000 65535 f \n";
        for (std::size_t offset : offsets) {
            std::string digits = number(static_cast<long>(offset));
            out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
        }
        out += "trailer\n<< /Size " + number(static_cast<long>(objects_.size() + 1)) + " /Root " +
               number(static_cast<long>(root)) + " 0 R";
        if (info > 0) out += " /Info " + number(static_cast<long>(info)) + " 0 R";
        out += " >>\nstartxref\n" + number(static_cast<long>(xref)) + "\n%%EOF\n";
        return out;
    }

private:
    std::vector<std::string> objects_;
};

std::string reference(int object) { return number(static_cast<long>(object)) + " 0 R"; }

}  // namespace

PDFWriter& PDFWriter::textPage(std::vector<PlacedText> runs, PageSize size) {
    pages_.push_back(Page{size, std::move(runs), {}, false});
    return *this;
}

// PDF coordinates grow upwards from the bottom edge, so y shrinks line by line: on a page 842 high
// the baselines lie at 770, 754, 738. Nothing wraps or breaks to a new page; the fiftieth line
// would fall at -14, below the edge.
PDFWriter& PDFWriter::textLines(const std::vector<std::string>& lines, PageSize size) {
    std::vector<PlacedText> runs;
    double y = size.height - 72;
    for (const auto& line : lines) {
        runs.push_back(PlacedText{72, y, 12, line});
        y -= 16;
    }
    return textPage(std::move(runs), size);
}

PDFWriter& PDFWriter::picturePage(GrayPicture picture, PageSize size) {
    pages_.push_back(Page{size, {}, std::move(picture), true});
    return *this;
}

// The result carries no text objects, just pixels, so its words can be had only by recognising
// them in the picture. The larger type and spacing leave more pixels per letter.
PDFWriter& PDFWriter::scannedPage(const std::vector<std::string>& lines, int dotsPerInch,
                                  PageSize size) {
    std::vector<PlacedText> runs;
    double y = size.height - 90;
    for (const auto& line : lines) {
        runs.push_back(PlacedText{60, y, 24, line});
        y -= 36;
    }
    // A separate writer makes the text page number 0 and keeps it out of this document.
    PDFWriter original;
    original.textPage(std::move(runs), size);
    return picturePage(renderPage(original.data(), 0, dotsPerInch), size);
}

PDFWriter& PDFWriter::documentTitle(std::string title) {
    title_ = std::move(title);
    hasTitle_ = true;
    return *this;
}

// The encoding state is local, so repeated calls start afresh and leave the writer unchanged.
std::string PDFWriter::data() const {
    ObjectFile file;
    // The catalog, page tree and font get their numbers first because pages refer to the latter
    // two before their bodies can be known.
    int catalog = file.reserve();
    int pageTree = file.reserve();
    int font = file.reserve();
    FontCodes codes;
    std::vector<int> kids;
    for (const auto& page : pages_) {
        std::string resources;
        std::string content;
        if (page.isPicture) {
            // The samples go in uncompressed, one byte per pixel, so the picture must hold width
            // times height of them.
            std::string pixels(page.picture.pixels.begin(), page.picture.pixels.end());
            int image = file.add(ObjectFile::stream(
                "/Type /XObject /Subtype /Image /Width " + number(static_cast<long>(page.picture.width)) +
                    " /Height " + number(static_cast<long>(page.picture.height)) +
                    " /ColorSpace /DeviceGray /BitsPerComponent 8",
                pixels));
            resources = "<< /XObject << /Im0 " + reference(image) + " >> >>";
            // An image fills a unit square; the matrix stretches it over the whole page, whatever
            // its proportions in pixels.
            content = "q " + number(page.size.width) + " 0 0 " + number(page.size.height) +
                      " 0 0 cm /Im0 Do Q\n";
        } else {
            resources = "<< /Font << /F1 " + reference(font) + " >> >>";
            // BT resets the text position, which makes each run's Td an absolute place on the page
            // and not an offset from the run before.
            for (const auto& run : page.runs)
                content += "BT /F1 " + number(run.fontSize) + " Tf " + number(run.x) + " " +
                           number(run.y) + " Td " + literalString(codes.encode(run.text)) + " Tj ET\n";
        }
        int contents = file.add(ObjectFile::stream("", content));
        kids.push_back(file.add("<< /Type /Page /Parent " + reference(pageTree) + " /MediaBox [0 0 " +
                                number(page.size.width) + " " + number(page.size.height) +
                                "] /Resources " + resources + " /Contents " + reference(contents) +
                                " >>"));
    }
    // Must follow the page loop: a code used after this point would be missing from the map.
    int toUnicode = file.add(ObjectFile::stream("", codes.toUnicodeCMap()));
    file.set(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                   "/ToUnicode " + reference(toUnicode) + " >>");
    std::string kidList;
    for (int kid : kids) kidList += reference(kid) + " ";
    file.set(pageTree, "<< /Type /Pages /Kids [" + kidList + "] /Count " +
                           number(static_cast<long>(kids.size())) + " >>");
    file.set(catalog, "<< /Type /Catalog /Pages " + reference(pageTree) + " >>");
    int info = hasTitle_ ? file.add("<< /Title " + textString(title_) + " >>") : 0;
    return file.write(catalog, info);
}

void PDFWriter::writeTo(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string bytes = data();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is caught here as well, because the stream stays in its
    // failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The page index starts at 0. Points become pixels at dotsPerInch / 72, so a width of 595 at 150
// dots per inch gives about 1240 pixels.
GrayPicture renderPage(const std::string& pdfData, int pageIndex, double dotsPerInch) {
    // Poppler reads from the caller's bytes without copying them, so pdfData has to outlive the
    // document.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pdfData.data(), static_cast<int>(pdfData.size())));
    if (!document) throw std::runtime_error("poppler cannot open the generated PDF");
    std::unique_ptr<poppler::page> page(document->create_page(pageIndex));
    if (!page) throw std::runtime_error("no such page");
    poppler::page_renderer renderer;
    // One byte per pixel is what the row copy below relies on.
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    poppler::image image = renderer.render_page(page.get(), dotsPerInch, dotsPerInch);
    if (!image.is_valid()) throw std::runtime_error("poppler cannot render the page");
    GrayPicture picture{image.width(), image.height(), {}};
    picture.pixels.reserve(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    for (int row = 0; row < picture.height; ++row) {
        // Rows in the image may be padded, so the step is bytes_per_row() while just width bytes
        // are taken.
        const char* line = image.const_data() + static_cast<std::ptrdiff_t>(row) * image.bytes_per_row();
        picture.pixels.insert(picture.pixels.end(), line, line + picture.width);
    }
    return picture;
}

// Opening the result takes the password or the owner password, which is the same with "-owner"
// appended. The flags grant every permission and encrypt the metadata too.
std::string withUserPassword(const std::string& pdfData, const std::string& password) {
    QPDF pdf;
    pdf.processMemoryFile("generated", pdfData.data(), pdfData.size());
    QPDFWriter writer(pdf);
    // The memory target has to be chosen before write(), and the buffer exists only afterwards.
    writer.setOutputMemory();
    writer.setR6EncryptionParameters(password.c_str(), (password + "-owner").c_str(), true, true, true,
                                     true, true, true, qpdf_r3p_full, true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// An /OutputIntents entry already in the catalog is replaced, not extended.
std::string withOutputIntent(const std::string& pdfData, const std::string& iccProfile) {
    QPDF pdf;
    pdf.processMemoryFile("generated", pdfData.data(), pdfData.size());
    QPDFObjectHandle profile = QPDFObjectHandle::newStream(&pdf, iccProfile);
    // Declares three colour components, so the profile passed in must be an RGB one.
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    QPDFObjectHandle intent = QPDFObjectHandle::parse(
        "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1) >>");
    intent.replaceKey("/DestOutputProfile", profile);
    QPDFObjectHandle intents = QPDFObjectHandle::newArray();
    intents.appendItem(pdf.makeIndirectObject(intent));
    pdf.getRoot().replaceKey("/OutputIntents", intents);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// An empty QPDF document still has a catalog and a page tree, so the result is a well-formed file
// whose page count is 0.
std::string zeroPagePDF() {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace document_workflow::testing
