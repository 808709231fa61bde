#pragma once
// Where validation effort goes: the at most ten pages that screening checks,
// chosen by risk, and the order in which candidates are tried.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "media_compression/pdf_compression_analysis.hpp"
#include "media_compression/pdf_compression_candidate.hpp"

namespace media_compression {

struct PDFCompressionPageSampler {
    // Up to ten evenly spaced pages, first and last included.
    static std::vector<std::int64_t> indices(std::int64_t pageCount);
    // First and last page, the riskiest page of each class, the three pages
    // with the most image area and text and the two whose size deviates
    // most from US Letter; ascending, without repeats.
    static std::vector<std::int64_t> indices(const PDFCompressionAnalysis& analysis);

    // Class rank, content amount, size deviation; compared in this order.
    struct RiskScore {
        int classRank = 0;
        double contentAmount = 0;
        double sizeDeviation = 0;
        friend auto operator<=>(const RiskScore&, const RiskScore&) = default;
    };
    static RiskScore riskScore(const PDFPageAnalysis& page);
};

struct PDFCompressionCandidateSelector {
    using Step = std::function<bool(const PDFGeneratedCandidate&)>;

    // The smallest file first, equal sizes by id; the first candidate that
    // passes screen and then fullValidate, or none. Errors of the steps
    // pass on.
    std::optional<PDFGeneratedCandidate> select(const std::vector<PDFGeneratedCandidate>& candidates,
                                                const Step& screen, const Step& fullValidate) const;

    // The order select tries candidates in.
    static std::vector<const PDFGeneratedCandidate*> ordered(const std::vector<PDFGeneratedCandidate>& candidates);
};

}  // namespace media_compression
