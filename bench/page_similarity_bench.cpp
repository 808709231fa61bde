#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "media_compression/pdf_text_similarity.hpp"
#include "media_compression/pdf_visual_similarity.hpp"

// The two comparisons page validation makes per page: the visual comparison
// of two A4 renderings at 144 dpi (1,190 x 1,684, all nine offsets; goal at
// most 150 ms) and the text comparison at its full cell budget of
// 2,000 x 2,000 (goal at most 50 ms).
namespace {

using media_compression::RgbaImage;

// A page of dark "text lines" on white, optionally moved one pixel right:
// different enough that the exact test fails and every plane is built.
RgbaImage pageImage(std::size_t shift) {
    constexpr std::size_t width = 1190;
    constexpr std::size_t height = 1684;
    RgbaImage image = RgbaImage::white(width, height);
    for (std::size_t y = 100; y + 100 < height; ++y) {
        if ((y / 12) % 2 == 0) continue;
        for (std::size_t x = 120 + shift; x + 120 < width; ++x) {
            const auto hash = static_cast<std::uint32_t>(x * 2654435761u ^ y * 40503u);
            if ((hash >> 13) % 3 != 0) continue;
            std::uint8_t* pixel = image.pixel(x, y);
            pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(hash >> 24 & 0x3F);
        }
    }
    return image;
}

void BM_VisualCompareA4At144Dpi(benchmark::State& state) {
    const RgbaImage original = pageImage(0);
    const RgbaImage candidate = pageImage(1);
    const media_compression::PDFVisualSimilarity similarity;
    for (auto _ : state) benchmark::DoNotOptimize(similarity.compare(original, candidate));
}
BENCHMARK(BM_VisualCompareA4At144Dpi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextCompare2000By2000Cells(benchmark::State& state) {
    std::string original;
    std::string candidate;
    for (int index = 0; index < 2000; ++index) {
        original += static_cast<char>('a' + index % 13);
        candidate += static_cast<char>('n' + index % 13);
    }
    for (auto _ : state) {
        const auto result = media_compression::PDFTextSimilarity::compare(original, candidate);
        if (!result.comparisonCompleted) state.SkipWithError("not completed");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_TextCompare2000By2000Cells)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
