#pragma once
// How much a rendered candidate page looks like the rendered original: the
// agreement of blurred brightness, of edge strength and of two colour
// difference planes, each in [0, 1], taken at the best of the nine
// one-pixel offsets so that a small shift is forgiven. Identical sRGB
// renderings are recognised by an exact test before any plane is built.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "media_compression/rgba_image.hpp"
#include "support/error.hpp"

namespace media_compression {

struct PDFVisualSimilarityResult {
    double luminanceScore = 0;
    double edgeScore = 0;
    double colorScore = 0;

    friend bool operator==(const PDFVisualSimilarityResult&, const PDFVisualSimilarityResult&) = default;

    nlohmann::ordered_json json() const;
};

inline constexpr std::string_view kPDFVisualSimilarityErrorDomain = "MediaCompression.PDFVisualSimilarityError";

class PDFVisualSimilarityError : public support::Error {
public:
    // Declaration order; the error code is the case's position.
    enum class Case { dimensionMismatch, invalidImage, resourceBudgetExceeded };

    explicit PDFVisualSimilarityError(Case errorCase);
    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

struct PDFExactImageComparison {
    // Whether both images are sRGB, of one size, and equal pixel for pixel
    // once drawn over white. Raises PDFVisualSimilarityError
    // (resourceBudgetExceeded, invalidImage) or support::CancellationError.
    static bool matches(const RgbaImage& first, const RgbaImage& second);
};

struct PDFVisualSimilarity {
    // Original first, candidate second. Raises PDFVisualSimilarityError or
    // support::CancellationError (the calling thread's current task).
    PDFVisualSimilarityResult compare(const RgbaImage& original, const RgbaImage& candidate) const;
    // onTraversalStart is called once the exact test has failed, just before
    // the working planes are built.
    PDFVisualSimilarityResult compare(const RgbaImage& original, const RgbaImage& candidate,
                                      const std::function<void()>& onTraversalStart) const;
};

}  // namespace media_compression
