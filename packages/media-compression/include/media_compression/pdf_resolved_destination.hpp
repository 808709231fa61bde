#pragma once
// One explicit destination resolved to its target page: the form in which a
// named destination, a link's destination or an outline item's destination
// is compared between a document and its compressed copy.
#include <optional>
#include <string>
#include <vector>

namespace media_compression {

struct PDFResolvedDestination {
    struct Coordinate {
        std::string canonical;       // "i:72", "r:791.5" or "null"
        std::optional<double> value;  // none for a null operand
    };

    // "page:" and the 0-based page index, or "remote-page:" and the page
    // number of a destination into another file.
    std::string target;
    // The target page's own /UserUnit (1 without one); none for a remote page.
    std::optional<double> userUnit;
    // The fit type as written: "XYZ", "Fit", "FitH", "FitV", "FitR", "FitB",
    // "FitBH" or "FitBV".
    std::string fit;
    // The operands after the fit name, in order.
    std::vector<Coordinate> coordinates;

    // Target, fit and coordinates joined by ":" (page:0:XYZ:i:72:r:791.5:null).
    // The user unit is not part of it.
    std::string canonical() const;
};

// Turns each resolved destination into the text that stands for it in an
// inventory. A comparing canonicalizer maps a copy's destinations onto the
// original's within tolerances; it may throw, and the error leaves the
// inventory unchanged.
class PDFDestinationCanonicalizer {
public:
    virtual ~PDFDestinationCanonicalizer() = default;
    virtual std::string canonical(const PDFResolvedDestination& destination) = 0;
};

// The destination's own canonical form.
class PDFDefaultDestinationCanonicalizer final : public PDFDestinationCanonicalizer {
public:
    std::string canonical(const PDFResolvedDestination& destination) override { return destination.canonical(); }
};

}  // namespace media_compression
