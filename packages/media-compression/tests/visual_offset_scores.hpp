// The three visual scores at one offset, summed pixel by pixel from planes
// already drawn: the plain computation the fast comparison must equal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_compression/pdf_visual_similarity.hpp"

namespace media_compression::testing {

struct VisualPlanes {
    const std::vector<std::uint8_t>& blurred;
    const std::vector<std::uint16_t>& edges;
    const std::vector<std::uint8_t>& chroma;
};

// Pixel (x, y) of `a` against pixel (x + dx, y + dy) of `b`; pairs with the
// second pixel outside the image are left out.
inline PDFVisualSimilarityResult scoresAtOffset(const VisualPlanes& a, const VisualPlanes& b, std::size_t w,
                                                std::size_t h, int dx, int dy) {
    std::uint64_t n = 0, s = 0, d = 0, m = 0, t = 0;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const long px = static_cast<long>(x) + dx;
            const long py = static_cast<long>(y) + dy;
            if (px < 0 || py < 0 || px >= static_cast<long>(w) || py >= static_cast<long>(h)) continue;
            const std::size_t i = y * w + x;
            const std::size_t j = static_cast<std::size_t>(py) * w + static_cast<std::size_t>(px);
            ++n;
            s += static_cast<std::uint64_t>(std::abs(a.blurred[i] - b.blurred[j]));
            d += static_cast<std::uint64_t>(std::abs(a.edges[i] - b.edges[j]));
            m += std::max(a.edges[i], b.edges[j]);
            t += static_cast<std::uint64_t>(std::abs(a.chroma[2 * i] - b.chroma[2 * j]) +
                                            std::abs(a.chroma[2 * i + 1] - b.chroma[2 * j + 1]));
        }
    const auto ratio = [](std::uint64_t part, std::uint64_t whole) {
        return whole == 0 ? 0.0 : std::max(0.0, 1.0 - static_cast<double>(part) / static_cast<double>(whole));
    };
    return {ratio(s, 255 * n), m == 0 ? (d == 0 ? 1.0 : 0.0) : ratio(d, m), ratio(t, 255 * 2 * n)};
}

}  // namespace media_compression::testing
