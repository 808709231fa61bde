#pragma once
// The named destinations of one document as one canonical text, so that a
// document and its compressed copy can be compared by string equality:
// "values:" followed by "<name key>=<destination>" entries in key order,
// joined by "|". Named destinations come from the catalog's /Dests
// dictionary and from the /Dests name tree under /Names, which is read
// strictly (ascending keys, /Limits below the root). A name key is "raw:"
// and the lowercase hexadecimal bytes of the name, so a name and a string
// with the same bytes are one key.
//
// Hostile documents are bounded by a budget of nodes, text bytes and depth
// that one instance spends over all its calls and never resets; callers make
// a fresh instance per document (or per destination value).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_resolved_destination.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"
#include "support/error.hpp"

namespace media_compression {

inline constexpr std::string_view kPDFSemanticDestinationInventoryErrorDomain =
    "MediaCompression.PDFSemanticDestinationInventory.Failure";

class PDFSemanticDestinationInventory {
public:
    class Failure : public support::Error {
    public:
        // Declaration order; the error code is the case's position.
        enum class Case {
            limit,    // a budget exceeded, or a cycle through tree nodes or names
            unknown,  // malformed, or naming something that is not there
        };
        explicit Failure(Case failureCase);
        Case failureCase() const noexcept { return case_; }
        bool operator==(const Failure& other) const noexcept { return case_ == other.case_; }

    private:
        Case case_;
    };

    static constexpr std::int64_t kMaximumNodes = 4096;
    static constexpr std::int64_t kMaximumBytes = 262144;
    static constexpr int kMaximumDepth = 32;

    // The document and the canonicalizer must outlive the instance. Without a
    // canonicalizer each destination stands as its own canonical form.
    PDFSemanticDestinationInventory(const pdfmodel::Document& document, PDFCompressionCancellationContext cancellation);
    PDFSemanticDestinationInventory(const pdfmodel::Document& document, PDFCompressionCancellationContext cancellation,
                                    PDFDestinationCanonicalizer& canonicalize);

    // Every named destination of the document. Throws Failure, the
    // cancellation error, or what the canonicalizer throws.
    std::string inventory();
    // One destination value (a name, a string, a dictionary with /D, or an
    // explicit destination array); outside callers pass depth 0.
    std::string canonical(const pdfmodel::PdfObj& destination, int depth);

private:
    using Definitions = std::map<std::string, pdfmodel::PdfObj>;
    struct KeyRange {
        std::string first;
        std::string last;
    };

    const Definitions& destinationDefinitions();
    void collectLegacy(const pdfmodel::PdfObj& dictionary, Definitions& into, int depth);
    KeyRange collectNameTree(const pdfmodel::PdfObj& node, Definitions& into, int depth, bool isRoot);
    std::optional<KeyRange> nameTreeLimits(const pdfmodel::PdfObj& node);
    std::string destinationName(const pdfmodel::PdfObj& nameOrString);
    std::string canonicalArray(const pdfmodel::PdfObj& array, int depth);
    std::pair<std::string, std::optional<double>> canonicalTarget(const pdfmodel::PdfObj& target, int depth);
    PDFResolvedDestination::Coordinate canonicalCoordinate(const pdfmodel::PdfObj& operand, int depth);
    std::size_t pageIndex(const pdfmodel::PdfObj& page);

    void poll() const;
    void countNode(int depth);
    void countText(std::string_view text);

    const pdfmodel::Document& document_;
    PDFCompressionCancellationContext cancellation_;
    PDFDestinationCanonicalizer& canonicalize_;
    std::int64_t nodes_ = 0;
    std::int64_t bytes_ = 0;
    std::set<std::uintptr_t> activeTrees_;
    std::set<std::string> resolvingNames_;
    std::optional<Definitions> cachedDefinitions_;
    std::optional<std::vector<std::uintptr_t>> pageIdentities_;
};

// The text of a real operand: "i:" and the integer for an integral value in
// the signed 64-bit range (negative zero gives "i:0"), else "r:" and the
// shortest decimal text that reads back as the same double.
std::string destinationRealNumber(double value);

// "raw:" and two lowercase hexadecimal digits per byte.
std::string destinationRawKey(std::string_view bytes);

}  // namespace media_compression
