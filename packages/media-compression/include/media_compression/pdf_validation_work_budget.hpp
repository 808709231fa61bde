#pragma once
// The work one structural comparison of a candidate may do, over all its
// steps and both documents: nodes of the semantic walks and bytes of
// decoded stream content. Each step keeps its own budgets; this one bounds
// their sum, so that a document each of whose pages and operations stays
// within its own budgets still cannot keep a comparison busy for long.
// Counted in work, not in seconds, so that the outcome is the same on
// every machine. Once spent, every further charge is refused and the
// comparison refuses the candidate (`workBudget`).
#include <cstdint>

namespace media_compression {

class PDFValidationWorkBudget {
public:
    // Far above what a real invoice, or a book of a thousand pages, needs
    // in both documents together.
    static constexpr std::int64_t kMaximumNodes = std::int64_t{1} << 22;
    static constexpr std::int64_t kMaximumDecodedBytes = std::int64_t{1} << 30;

    explicit PDFValidationWorkBudget(std::int64_t maximumNodes = kMaximumNodes,
                                     std::int64_t maximumDecodedBytes = kMaximumDecodedBytes)
        : maximumNodes_(maximumNodes), maximumDecodedBytes_(maximumDecodedBytes) {}

    // False once the total exceeds its maximum; from then on every charge
    // is false.
    bool chargeNodes(std::int64_t count);
    bool chargeDecodedBytes(std::int64_t count);
    bool exhausted() const noexcept { return exhausted_; }

private:
    bool charge(std::int64_t& total, std::int64_t count, std::int64_t maximum);

    std::int64_t maximumNodes_;
    std::int64_t maximumDecodedBytes_;
    std::int64_t nodes_ = 0;
    std::int64_t decodedBytes_ = 0;
    bool exhausted_ = false;
};

}  // namespace media_compression
