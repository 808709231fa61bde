#pragma once
// How much of a picture is drawn in the accent colour: the pixels of the
// accent's hue with a clear colour, as a style shades a filled button
// (grey, the colour of a disabled one, has none).
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdlib>

#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze::testing {

inline int accentPixels(const QImage& picture) {
    const QColor accent = ui::accentColor();
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            const int hue = std::abs(pixel.hsvHue() - accent.hsvHue());
            count += pixel.hsvSaturation() > 80 && std::min(hue, 360 - hue) < 20 ? 1 : 0;
        }
    return count;
}

}  // namespace vaderuzuze::testing
