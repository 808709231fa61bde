/*
 * Collects object bodies as text and turns them into a complete PDF file when asked for its bytes.
 * Objects are numbered as they are added, and the catalog and page tree root are made only in
 * bytes(), which puts them in front as 1 and 2. The free functions pass data through qpdf, to
 * rewrite a whole file or to compress a stream.
 */
#include "media_compression_testing/pdf_fixture_builder.hpp"

#include <algorithm>
#include <cstdio>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace media_compression::testing {
namespace {

std::string offsetText(std::size_t offset) {
    char line[32];
    // The format demands entries of exactly 20 bytes, so the space before the line feed counts.
    // Offset 15 gives "0000000015 00000 n ".
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    return line;
}

}  // namespace

int PDFFixtureBuilder::add(std::string body) {
    objects_.push_back({std::move(body), false, {}});
    // Numbers 1 and 2 are reserved, so the first object added, at size 1, becomes 3.
    return static_cast<int>(objects_.size()) + 2;
}

int PDFFixtureBuilder::addStream(std::string dictionary, std::string data) {
    objects_.push_back({std::move(dictionary), true, std::move(data)});
    return static_cast<int>(objects_.size()) + 2;
}

int PDFFixtureBuilder::addStreamWithLength(const std::string& entries, std::string data) {
    const std::string dictionary = "<< " + entries + " /Length " + std::to_string(data.size()) + " >>";
    return addStream(dictionary, std::move(data));
}

int PDFFixtureBuilder::addPage(const std::string& entries) {
    const int number = add("<< /Type /Page /Parent 2 0 R " + entries + " >>");
    pages_.push_back(number);
    return number;
}

int PDFFixtureBuilder::addContentPage(std::string content, const std::string& resources, const std::string& boxes) {
    // Takes two numbers, the content stream first and the page, which is returned, right after it.
    const int contents = addStreamWithLength("", std::move(content));
    return addPage(boxes + " /Resources " + resources + " /Contents " + reference(contents));
}

void PDFFixtureBuilder::setKids(std::string kids, int count) {
    kids_ = std::move(kids);
    count_ = count;
}

void PDFFixtureBuilder::setInfo(std::string body) { info_ = add(std::move(body)); }

std::string PDFFixtureBuilder::bytes() const {
    std::string kids = kids_;
    int count = count_;
    // A count below zero means setKids has set nothing, so the pages added are listed in order.
    // Otherwise both values go out as given, even if they disagree.
    if (count < 0) {
        kids = "[";
        for (const int page : pages_) kids += " " + reference(page);
        kids += " ]";
        count = static_cast<int>(pages_.size());
    }
    std::vector<Object> all;
    all.push_back({"<< /Type /Catalog /Pages 2 0 R " + catalogEntries_ + " >>", false, {}});
    all.push_back({"<< /Type /Pages /Kids " + kids + " /Count " + std::to_string(count) + " >>", false, {}});
    all.insert(all.end(), objects_.begin(), objects_.end());

    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t index = 0; index < all.size(); ++index) {
        // Taken before the object is written, as the table must point at its first digit. The
        // header is 15 bytes long, so object 1 starts at 15.
        offsets.push_back(pdf.size());
        pdf += std::to_string(index + 1) + " 0 obj\n" + all[index].body + "\n";
        // The line feed before endstream is not part of the data and not counted in /Length.
        if (all[index].isStream) pdf += "stream\n" + all[index].data + "\nendstream\n";
        pdf += "endobj\n";
    }
    const std::size_t table = pdf.size();
    // One more than the objects, for the free entry 0 that heads the table.
    pdf += "xref\n0 " + std::to_string(all.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) pdf += offsetText(offset);
    pdf += "trailer\n<< /Size " + std::to_string(all.size() + 1) + " /Root 1 0 R";
    if (info_ != 0) pdf += " /Info " + reference(info_);
    pdf += " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

std::string rewrittenByQpdf(const std::string& pdf, bool objectStreams) {
    QPDF document;
    document.setSuppressWarnings(true);
    // qpdf reads from this memory without copying it, so `pdf` must outlive `document`.
    document.processMemoryFile("fixture", pdf.data(), pdf.size());
    QPDFWriter writer(document);
    writer.setOutputMemory();
    writer.setObjectStreamMode(objectStreams ? qpdf_o_generate : qpdf_o_disable);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

namespace {

template <typename Feed>
std::string deflated(Feed feed) {
    Pl_Buffer collected("flate output");
    Pl_Flate flate("flate", &collected, Pl_Flate::a_deflate);
    feed(flate);
    // Pushes out what the compressor still holds and completes the buffer, which can't be fetched
    // before.
    flate.finish();
    auto buffer = collected.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

std::string flateCompressed(std::string_view data) {
    return deflated([&](Pipeline& pipeline) {
        pipeline.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    });
}

std::string flateCompressedZeros(std::size_t count) {
    return deflated([&](Pipeline& pipeline) {
        const std::string zeros(1 << 20, '\0');
        while (count > 0) {
            // 2,500,000 bytes go out as two pieces of 1,048,576 and one of 402,848.
            const std::size_t piece = std::min(count, zeros.size());
            pipeline.write(reinterpret_cast<const unsigned char*>(zeros.data()), piece);
            count -= piece;
        }
    });
}

}  // namespace media_compression::testing
