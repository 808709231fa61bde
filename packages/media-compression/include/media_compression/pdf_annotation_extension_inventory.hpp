#pragma once
// The private annotation-editing dictionary an annotation may carry (its
// value is fingerprinted whole, stream payloads included) as one text:
// "extension:" and the SHA-256 of a token stream in which every token is
// its byte count (unsigned 64-bit, big-endian) followed by its bytes.
//
// With an annotation given (mirror normalization), the dictionary's copy of
// the annotation (the mirror) writes a "Rect" or "QuadPoints" that exactly
// copies the annotation's own in the rounded form, and the normal
// appearance it shares with the annotation with its bounding box in
// thousandths. One instance per fingerprint; budgets, depth and
// cancellation are the owning semantic inventory's.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"
#include "support/sha256.hpp"

namespace media_compression {

// The key of the private dictionary in an annotation, and of the mirror in it.
inline constexpr std::string_view kAnnotationExtensionKey = "AAPL:AKExtras";
inline constexpr std::string_view kAnnotationMirrorKey = "AAPL:AKPDFAnnotationDictionary";

class PDFAnnotationExtensionInventory {
public:
    // Stream payloads read by all fingerprints of one semantic operation,
    // and encoded bytes of one stream.
    static constexpr std::int64_t kMaximumStreamBytes = std::int64_t{128} << 20;
    static constexpr std::int64_t kMaximumEncodedStreamBytes = std::int64_t{64} << 20;

    // `annotation` only when mirrors are normalized; `original` is the
    // original document's matching annotation when the owner describes the
    // candidate; `counterpart` the matching annotation of the other document.
    explicit PDFAnnotationExtensionInventory(SemanticPDFInventory& owner,
                                             std::optional<pdfmodel::PdfObj> annotation = std::nullopt,
                                             std::optional<pdfmodel::PdfObj> original = std::nullopt,
                                             std::optional<pdfmodel::PdfObj> counterpart = std::nullopt);

    // Throws SemanticPDFInventory::Failure (limit, unknown) or a
    // cancellation error.
    std::string fingerprint(const pdfmodel::PdfObj& dictionary, int depth);

private:
    using Entries = std::vector<std::pair<std::string, pdfmodel::PdfObj>>;

    void visit(const pdfmodel::PdfObj& object, int depth, bool isMirror, bool sharedAppearance);
    void visitDictionary(const pdfmodel::PdfObj& dictionary, int depth, bool isMirror, bool sharedAppearance);
    void visitArray(const pdfmodel::PdfObj& array, int depth);
    void visitStream(const pdfmodel::PdfObj& stream, int depth, bool sharedAppearance);
    bool appendMirrorGeometry(const pdfmodel::PdfObj& mirror, const std::string& key, int depth);
    bool appearanceIsShared(const pdfmodel::PdfObj& mirror, int depth);
    bool appendSharedBounds(const pdfmodel::PdfObj& streamDictionary, int depth);
    Entries gather(const pdfmodel::PdfObj& dictionary, int depth, bool withoutLengthAndFilter);
    void appendStreamPayload(const pdfmodel::PdfObj& stream);
    // Charges a text token to the owner's byte budget, then hashes it.
    void append(std::string_view token);
    // Hashes a token without a charge (keys charged when gathered, payloads).
    void hashToken(std::string_view bytes);
    bool counterpartGeometryMatches(const std::string& key) const;

    std::uintptr_t open(std::set<std::uintptr_t>& path, const pdfmodel::PdfObj& object);

    SemanticPDFInventory& owner_;
    std::optional<pdfmodel::PdfObj> annotation_;
    std::optional<pdfmodel::PdfObj> original_;
    std::optional<pdfmodel::PdfObj> counterpart_;
    support::Sha256 hash_;
    std::set<std::uintptr_t> dictionaries_;
    std::set<std::uintptr_t> arrays_;
};

// Helpers over an annotation and its mirror.
namespace PDFAppleAnnotationMirror {

// The array under `key`: at most `limit` elements, each a finite number;
// absent otherwise. An empty array gives an empty list.
std::optional<std::vector<double>> numbers(const pdfmodel::PdfObj& dictionary, std::string_view key,
                                           std::size_t limit);

// `values` with each number replaced by the original's "QuadPoints" number
// at the same place when both lie within 0.00005 of each other and are the
// same finite single-precision value; unchanged without an original, or
// when the counts differ or are no multiple of 8.
std::vector<double> matchingQuadPoints(std::vector<double> values, const std::optional<pdfmodel::PdfObj>& original,
                                       std::size_t limit);

// Whether the mirror shows the annotation's own normal appearance: the same
// "AP" object, or equal appearance fingerprints unless both normal
// appearance streams have bounding boxes that differ. Throws what a
// fingerprint throws.
bool sharesAppearance(const pdfmodel::PdfObj& mirror, const pdfmodel::PdfObj& annotation, SemanticPDFInventory& owner,
                      int depth);

}  // namespace PDFAppleAnnotationMirror
}  // namespace media_compression
