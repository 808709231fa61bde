#pragma once
// Article threads as one canonical text: every thread must be a closed
// ring of beads (each bead's neighbours pointing back, by identity) on
// pages of the document, and two documents with the same rings on the same
// page indices, the same bead rectangles (compared bit for bit) and the
// same thread information give the same text. Anything malformed or too
// large throws. Keeps no state between calls.
#include <string>
#include <string_view>

#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/error.hpp"

namespace media_compression {

inline constexpr std::string_view kThreadTopologyErrorDomain = "MediaCompression.PDFThreadTopologyInventory.Failure";

class PDFThreadTopologyInventory {
public:
    class Failure : public support::Error {
    public:
        enum class Case { malformed };
        explicit Failure(Case failureCase = Case::malformed);
        Case failureCase() const noexcept { return case_; }
        bool operator==(const Failure& other) const noexcept { return case_ == other.case_; }

    private:
        Case case_;
    };

    static constexpr std::size_t kMaximumThreads = 256;
    static constexpr std::size_t kMaximumPages = 4096;
    static constexpr long long kMaximumBeads = 4096;
    static constexpr std::size_t kMaximumOutputBytes = 262144;

    // The document must outlive the inventory.
    explicit PDFThreadTopologyInventory(const pdfmodel::Document& document) : document_(document) {}

    // The text of the catalog's "Threads" value: the thread texts joined
    // by "|", each "i:" + information + "|b:" + the beads joined by ";".
    // Throws Failure.
    std::string canonical(const pdfmodel::PdfObj& threads) const;

private:
    const pdfmodel::Document& document_;
};

}  // namespace media_compression
