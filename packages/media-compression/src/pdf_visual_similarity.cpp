#include "media_compression/pdf_visual_similarity.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_render_budget.hpp"
#include "media_compression/pdf_visual_planes.hpp"
#include "support/json.hpp"

namespace media_compression {
namespace {

using Error = PDFVisualSimilarityError;

std::string descriptionOf(Error::Case errorCase) {
    switch (errorCase) {
    case Error::Case::dimensionMismatch: return "The rendered pages differ in size.";
    case Error::Case::invalidImage: return "A rendered page could not be drawn for comparison.";
    case Error::Case::resourceBudgetExceeded: return "The rendered page is too large to compare.";
    }
    return "The rendered pages could not be compared.";
}

void poll(const PDFCompressionCancellationContext& cancellation) {
    if (cancellation.isCancelled()) throw support::CancellationError();
}

PDFSize sizeOf(const RgbaImage& image) {
    return {static_cast<double>(image.width), static_cast<double>(image.height)};
}

// One row of an image drawn over white into sRGB RGBA.
void drawRow(const RgbaImage& image, std::size_t y, std::uint8_t* out) {
    const std::uint8_t* row = image.pixel(0, y);
    for (std::size_t x = 0; x < image.width; ++x, out += 4) {
        const visual_planes::RGB pixel = visual_planes::overWhite(row + 4 * x);
        out[0] = pixel.red;
        out[1] = pixel.green;
        out[2] = pixel.blue;
        out[3] = 255;
    }
}

struct Offset {
    int dx;
    int dy;
};

// dy outer, dx inner, both from -1 to 1: on a tie the earlier one stays.
constexpr std::array<Offset, 9> kOffsets = {{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0},
                                             {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

// The pixels of A whose partner at the offset lies inside B: x in
// [begin, end) of every row y in [begin, end).
struct Overlap {
    std::size_t xBegin, xEnd, yBegin, yEnd;

    Overlap(Offset offset, std::size_t width, std::size_t height)
        : xBegin(offset.dx < 0 ? 1u : 0u), xEnd(offset.dx > 0 ? width - 1 : width),
          yBegin(offset.dy < 0 ? 1u : 0u), yEnd(offset.dy > 0 ? height - 1 : height) {
        if (xEnd < xBegin) xEnd = xBegin;
        if (yEnd < yBegin) yEnd = yBegin;
    }
    std::uint64_t count() const { return std::uint64_t{xEnd - xBegin} * (yEnd - yBegin); }
};

// The index of the partner of A's pixel (xBegin, y), and the run length.
struct Run {
    std::size_t a;
    std::size_t b;
    std::size_t length;
};

Run runOf(const Overlap& overlap, Offset offset, std::size_t y, std::size_t width) {
    const auto partnerY = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(y) + offset.dy);
    const auto partnerX = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(overlap.xBegin) + offset.dx);
    return {y * width + overlap.xBegin, partnerY * width + partnerX, overlap.xEnd - overlap.xBegin};
}

double ratioScore(std::uint64_t difference, std::uint64_t scale) {
    if (scale == 0) return 0;
    return std::max(0.0, 1.0 - static_cast<double>(difference) / static_cast<double>(scale));
}

// Row kernels: plain loops over contiguous runs, which the vectoriser
// turns into sums of absolute differences. A run is at most 8,192 pixels
// (16,384 chroma bytes), so 32-bit sums cannot overflow.
std::uint32_t absoluteDifferenceSum(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t x = 0; x < length; ++x) sum += static_cast<std::uint32_t>(std::abs(int{a[x]} - int{b[x]}));
    return sum;
}

struct EdgeSums {
    std::uint32_t difference = 0;
    std::uint32_t magnitude = 0;
};

EdgeSums edgeSums(const std::uint16_t* a, const std::uint16_t* b, std::size_t length) {
    std::uint32_t difference = 0;
    std::uint32_t magnitude = 0;
    for (std::size_t x = 0; x < length; ++x) {
        difference += static_cast<std::uint32_t>(std::abs(int{a[x]} - int{b[x]}));
        magnitude += std::max(a[x], b[x]);
    }
    return {difference, magnitude};
}

std::array<Overlap, 9> overlapsOf(std::size_t width, std::size_t height) {
    return {Overlap(kOffsets[0], width, height), Overlap(kOffsets[1], width, height),
            Overlap(kOffsets[2], width, height), Overlap(kOffsets[3], width, height),
            Overlap(kOffsets[4], width, height), Overlap(kOffsets[5], width, height),
            Overlap(kOffsets[6], width, height), Overlap(kOffsets[7], width, height),
            Overlap(kOffsets[8], width, height)};
}

// Which rows of a plane hold one value throughout: such a row pair's sum
// is that value's difference times the run length, with no pixel visited.
// Page margins and blank areas make most rows of a page uniform. A row is
// uniform exactly when it equals itself moved by one entry.
std::vector<bool> uniformRows(const std::uint8_t* plane, std::size_t entryBytes, std::size_t width,
                              std::size_t height) {
    std::vector<bool> uniform(height);
    const std::size_t rowBytes = entryBytes * width;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = plane + y * rowBytes;
        uniform[y] = std::memcmp(row, row + entryBytes, rowBytes - entryBytes) == 0;
    }
    return uniform;
}

std::uint64_t distance(unsigned a, unsigned b) { return a > b ? a - b : b - a; }

// The runs of row y of A, one per offset whose overlap holds the row, each
// handed to visit(k, run). Cancellation is polled before each row of each
// offset, as in nine separate passes.
template <typename Visit>
void forEachRunOfRow(const std::array<Overlap, 9>& overlaps, std::size_t y, std::size_t width,
                     const PDFCompressionCancellationContext& cancellation, Visit visit) {
    for (std::size_t k = 0; k < kOffsets.size(); ++k) {
        const Overlap& overlap = overlaps[k];
        if (y < overlap.yBegin || y >= overlap.yEnd) continue;
        poll(cancellation);
        const Run run = runOf(overlap, kOffsets[k], y, width);
        if (run.length != 0) visit(k, run);
    }
}

// The nine offsets' sums are gathered row by row, all nine on one row of A
// while its partner rows of B are still in the cache, instead of nine
// passes over whole planes. The sums are exact integers, so the order of
// adding them changes nothing.
std::array<double, 9> luminanceScores(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                      std::size_t width, std::size_t height,
                                      const PDFCompressionCancellationContext& cancellation) {
    const std::array<Overlap, 9> overlaps = overlapsOf(width, height);
    const std::vector<bool> uniformA = uniformRows(a.data(), 1, width, height);
    const std::vector<bool> uniformB = uniformRows(b.data(), 1, width, height);
    std::array<std::uint64_t, 9> sums{};
    for (std::size_t y = 0; y < height; ++y) {
        forEachRunOfRow(overlaps, y, width, cancellation, [&](std::size_t k, const Run& run) {
            if (uniformA[y] && uniformB[run.b / width])
                sums[k] += distance(a[run.a], b[run.b]) * run.length;
            else
                sums[k] += absoluteDifferenceSum(a.data() + run.a, b.data() + run.b, run.length);
        });
    }
    std::array<double, 9> scores{};
    for (std::size_t k = 0; k < kOffsets.size(); ++k) scores[k] = ratioScore(sums[k], 255 * overlaps[k].count());
    return scores;
}

struct EdgeAndColor {
    double edge;
    double color;
};

std::array<EdgeAndColor, 9> edgeAndColorScores(const std::vector<std::uint16_t>& edgeA,
                                               const std::vector<std::uint16_t>& edgeB,
                                               const std::vector<std::uint8_t>& chromaA,
                                               const std::vector<std::uint8_t>& chromaB, std::size_t width,
                                               std::size_t height,
                                               const PDFCompressionCancellationContext& cancellation) {
    const std::array<Overlap, 9> overlaps = overlapsOf(width, height);
    std::array<std::uint64_t, 9> differences{};
    std::array<std::uint64_t, 9> magnitudes{};
    std::array<std::uint64_t, 9> colorDifferences{};
    const auto edgeBytes = [](const std::vector<std::uint16_t>& plane) {
        return reinterpret_cast<const std::uint8_t*>(plane.data());
    };
    const std::vector<bool> uniformEdgeA = uniformRows(edgeBytes(edgeA), 2, width, height);
    const std::vector<bool> uniformEdgeB = uniformRows(edgeBytes(edgeB), 2, width, height);
    const std::vector<bool> uniformChromaA = uniformRows(chromaA.data(), 2, width, height);
    const std::vector<bool> uniformChromaB = uniformRows(chromaB.data(), 2, width, height);
    for (std::size_t y = 0; y < height; ++y) {
        forEachRunOfRow(overlaps, y, width, cancellation, [&](std::size_t k, const Run& run) {
            const std::size_t partnerRow = run.b / width;
            if (uniformEdgeA[y] && uniformEdgeB[partnerRow]) {
                differences[k] += distance(edgeA[run.a], edgeB[run.b]) * run.length;
                magnitudes[k] += std::uint64_t{std::max(edgeA[run.a], edgeB[run.b])} * run.length;
            } else {
                const EdgeSums edges = edgeSums(edgeA.data() + run.a, edgeB.data() + run.b, run.length);
                differences[k] += edges.difference;
                magnitudes[k] += edges.magnitude;
            }
            // Both chroma entries of a pixel pair lie next to each other, so
            // the run's pairs are one contiguous run of twice the bytes.
            if (uniformChromaA[y] && uniformChromaB[partnerRow])
                colorDifferences[k] += (distance(chromaA[2 * run.a], chromaB[2 * run.b]) +
                                        distance(chromaA[2 * run.a + 1], chromaB[2 * run.b + 1])) *
                                       run.length;
            else
                colorDifferences[k] += absoluteDifferenceSum(chromaA.data() + 2 * run.a,
                                                             chromaB.data() + 2 * run.b, 2 * run.length);
        });
    }
    std::array<EdgeAndColor, 9> scores{};
    for (std::size_t k = 0; k < kOffsets.size(); ++k) {
        const std::uint64_t difference = differences[k];
        const std::uint64_t magnitude = magnitudes[k];
        const double edge = magnitude == 0 ? (difference == 0 ? 1.0 : 0.0)
                                           : std::max(0.0, 1.0 - static_cast<double>(difference) /
                                                                     static_cast<double>(magnitude));
        scores[k] = {edge, ratioScore(colorDifferences[k], 255 * 2 * overlaps[k].count())};
    }
    return scores;
}

void requireStorage(const RgbaImage& image) {
    if (!image.hasStorage()) throw Error(Error::Case::invalidImage);
}

}  // namespace

PDFVisualSimilarityError::PDFVisualSimilarityError(Case errorCase)
    : support::Error(std::string(kPDFVisualSimilarityErrorDomain), static_cast<int>(errorCase),
                     descriptionOf(errorCase)),
      case_(errorCase) {}

support::Json PDFVisualSimilarityResult::json() const {
    support::Json object = support::Json::object();
    object["luminanceScore"] = support::jsonNumber(luminanceScore);
    object["edgeScore"] = support::jsonNumber(edgeScore);
    object["colorScore"] = support::jsonNumber(colorScore);
    return object;
}

bool PDFExactImageComparison::matches(const RgbaImage& first, const RgbaImage& second) {
    if (first.width != second.width || first.height != second.height) return false;
    if (first.colorSpace != RgbaColorSpace::sRGB || second.colorSpace != first.colorSpace) return false;
    if (!PDFRenderBudget::allowsLiveComparison(sizeOf(first))) throw Error(Error::Case::resourceBudgetExceeded);
    const auto cancellation = PDFCompressionCancellationContext::currentTask();
    poll(cancellation);
    requireStorage(first);
    poll(cancellation);
    requireStorage(second);
    poll(cancellation);
    // Drawn a row at a time: the comparison stops at the first unequal row
    // without holding two whole renderings.
    std::vector<std::uint8_t> rowA(first.width * 4);
    std::vector<std::uint8_t> rowB(first.width * 4);
    for (std::size_t y = 0; y < first.height; ++y) {
        poll(cancellation);
        // Equal stored bytes draw equal rows; only rows that differ need
        // drawing, since alpha may still make them look the same.
        if (std::memcmp(first.pixel(0, y), second.pixel(0, y), rowA.size()) == 0) continue;
        drawRow(first, y, rowA.data());
        drawRow(second, y, rowB.data());
        if (std::memcmp(rowA.data(), rowB.data(), rowA.size()) != 0) return false;
    }
    return true;
}

PDFVisualSimilarityResult PDFVisualSimilarity::compare(const RgbaImage& original, const RgbaImage& candidate) const {
    return compare(original, candidate, {});
}

PDFVisualSimilarityResult PDFVisualSimilarity::compare(const RgbaImage& original, const RgbaImage& candidate,
                                                       const std::function<void()>& onTraversalStart) const {
    if (original.width != candidate.width || original.height != candidate.height)
        throw Error(Error::Case::dimensionMismatch);
    const std::size_t width = original.width;
    const std::size_t height = original.height;
    std::size_t pixels = 0;
    if (__builtin_mul_overflow(width, height, &pixels) ||
        pixels > static_cast<std::size_t>(PDFRenderBudget::maximumPixels) ||
        width > static_cast<std::size_t>(PDFRenderBudget::maximumDimension) ||
        height > static_cast<std::size_t>(PDFRenderBudget::maximumDimension) ||
        !PDFRenderBudget::allowsLiveComparison(sizeOf(original)))
        throw Error(Error::Case::resourceBudgetExceeded);
    const auto cancellation = PDFCompressionCancellationContext::currentTask();
    poll(cancellation);
    if (PDFExactImageComparison::matches(original, candidate)) return {1, 1, 1};
    if (onTraversalStart) onTraversalStart();

    // Gray and chroma of one image in one pass over it.
    requireStorage(original);
    const visual_planes::DrawnPlanes planesA = visual_planes::luminanceAndChroma(original, cancellation);
    requireStorage(candidate);
    const visual_planes::DrawnPlanes planesB = visual_planes::luminanceAndChroma(candidate, cancellation);
    const std::vector<std::uint8_t>& luminanceA = planesA.luminance;
    const std::vector<std::uint8_t>& luminanceB = planesB.luminance;
    const std::vector<std::uint8_t>& chromaA = planesA.chroma;
    const std::vector<std::uint8_t>& chromaB = planesB.chroma;

    // The blurred planes live only for the luminance scores, so that they
    // are gone before the edge planes are made.
    const std::array<double, 9> luminance = [&] {
        const auto blurredA = visual_planes::tentBlur(luminanceA, width, height, cancellation);
        const auto blurredB = visual_planes::tentBlur(luminanceB, width, height, cancellation);
        return luminanceScores(blurredA, blurredB, width, height, cancellation);
    }();
    const auto edgesA = visual_planes::sobelMagnitude(luminanceA, width, height, cancellation);
    const auto edgesB = visual_planes::sobelMagnitude(luminanceB, width, height, cancellation);

    const std::array<EdgeAndColor, 9> edgeAndColor =
        edgeAndColorScores(edgesA, edgesB, chromaA, chromaB, width, height, cancellation);
    PDFVisualSimilarityResult best;
    double bestCombined = -1;
    for (std::size_t k = 0; k < kOffsets.size(); ++k) {
        const EdgeAndColor& scores = edgeAndColor[k];
        const double combined = luminance[k] + 2 * scores.edge + scores.color;
        if (combined > bestCombined) {
            bestCombined = combined;
            best = {luminance[k], scores.edge, scores.color};
        }
    }
    return best;
}

}  // namespace media_compression
