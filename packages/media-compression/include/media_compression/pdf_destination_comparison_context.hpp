#pragma once
// Decides, for one comparison of an original and a compressed copy, which
// of the copy's destinations stand for which of the original's. Each
// distinct original destination gets a numbered token; a copy's
// destination gets the token of the original with the same identity, or of
// the one original that is equivalent within fixed tolerances (rounding
// noise from rewriting the numbers), else a token no original has.
//
// Originals must be recorded before the copy's side asks for them. Matches
// made within tolerance are checked again at the end: an original seen
// later can make them ambiguous.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_resolved_destination.hpp"

namespace media_compression {

class PDFDestinationComparisonContext {
public:
    static constexpr std::size_t kMaximumRecords = 16384;
    // A bucket that holds this many originals decides nothing.
    static constexpr std::size_t kBucketCapacity = 9;

    explicit PDFDestinationComparisonContext(PDFCompressionCancellationContext cancellation);
    PDFDestinationComparisonContext(const PDFDestinationComparisonContext&) = delete;
    PDFDestinationComparisonContext& operator=(const PDFDestinationComparisonContext&) = delete;

    // "resolved-destination:" and the number of originals recorded before
    // this one. Throws the cancellation error, or
    // PDFSemanticDestinationInventory::Failure (limit) past the record limit.
    std::string original(const PDFResolvedDestination& destination);
    // An original's token, or "unmatched-destination". Throws as original(),
    // and Failure (unknown) when a destination matched within tolerance
    // earlier now matches differently.
    std::string candidate(const PDFResolvedDestination& destination);
    // Whether every match made within tolerance still holds.
    bool isConsistent();

    // The canonicalizers the two sides' inventories are given.
    PDFDestinationCanonicalizer& originalSide() { return originalSide_; }
    PDFDestinationCanonicalizer& candidateSide() { return candidateSide_; }

private:
    struct Record {
        PDFResolvedDestination value;
        std::string token;
    };
    class Side final : public PDFDestinationCanonicalizer {
    public:
        Side(PDFDestinationComparisonContext& context, bool isOriginal) : context_(context), isOriginal_(isOriginal) {}
        std::string canonical(const PDFResolvedDestination& destination) override;

    private:
        PDFDestinationComparisonContext& context_;
        bool isOriginal_;
    };

    void poll() const;
    std::string match(const PDFResolvedDestination& destination) const;

    PDFCompressionCancellationContext cancellation_;
    std::unordered_map<std::string, Record> originals_;
    std::unordered_map<std::string, std::vector<Record>> buckets_;
    std::unordered_map<std::string, Record> pending_;
    Side originalSide_{*this, true};
    Side candidateSide_{*this, false};
};

}  // namespace media_compression
