#pragma once
// PDF files for the tests, byte for byte as a test asks: dictionaries and
// streams written exactly as given (so /Length may lie, /Filter may name
// anything), with a correct cross-reference table, and qpdf rewrites of
// them with or without object streams. Text, picture and scanned pages come
// from document_workflow::testing::PDFWriter.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace media_compression::testing {

class PDFFixtureBuilder {
public:
    // Object 1 is the catalog, object 2 the page tree's root; added objects
    // are numbered from 3 on.
    static constexpr int kCatalog = 1;
    static constexpr int kPagesRoot = 2;

    // An object whose body is `body` exactly ("<< /A 1 >>", "[1 2]", "null").
    int add(std::string body);
    // A stream whose dictionary is written exactly as given (no /Length is
    // added), followed by `data`.
    int addStream(std::string dictionary, std::string data);
    // A stream whose dictionary holds `entries` and the data's true /Length.
    int addStreamWithLength(const std::string& entries, std::string data);
    // A page (/Type /Page, /Parent 2 0 R) with further `entries`, listed in
    // the page tree's /Kids.
    int addPage(const std::string& entries = "/MediaBox [0 0 612 792]");
    // A page with exactly this content stream and resources.
    int addContentPage(std::string content, const std::string& resources = "<< >>",
                       const std::string& boxes = "/MediaBox [0 0 612 792]");

    // Further entries of the catalog and of the page tree's root.
    void setCatalogEntries(std::string entries) { catalogEntries_ = std::move(entries); }
    // /Kids and /Count of the root, in place of the pages added.
    void setKids(std::string kids, int count);
    // An /Info dictionary in the trailer.
    void setInfo(std::string body);

    std::string bytes() const;

    static std::string reference(int number) { return std::to_string(number) + " 0 R"; }

private:
    struct Object {
        std::string body;
        bool isStream = false;
        std::string data;
    };
    std::vector<Object> objects_;
    std::vector<int> pages_;
    std::string catalogEntries_;
    std::string kids_;
    int count_ = -1;
    int info_ = 0;
};

// `pdf` written again by qpdf, with object streams or without.
std::string rewrittenByQpdf(const std::string& pdf, bool objectStreams);

// Flate data of `data`, and of `count` zero bytes (made in pieces, so a
// large count needs no large buffer).
std::string flateCompressed(std::string_view data);
std::string flateCompressedZeros(std::size_t count);

}  // namespace media_compression::testing
