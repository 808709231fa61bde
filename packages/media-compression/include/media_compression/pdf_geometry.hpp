#pragma once
// Rectangles and affine transforms of PDF user space, in doubles, with the
// rules the content scanner's figures depend on: the null rectangle (no
// area and no position) differs from an empty one (zero width or height at
// some position), and transforms concatenate as the PDF "cm" operator does.
#include <algorithm>
#include <cmath>
#include <limits>

#include "media_compression/pdf_compression_analysis.hpp"

namespace media_compression {

// a b 0 / c d 0 / tx ty 1: a point (x, y) maps to
// (a·x + c·y + tx, b·x + d·y + ty).
struct AffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static AffineTransform identity() { return {}; }

    // `first` applied first, then `then`: the matrix first · then. The "cm"
    // operand T and the current matrix M give concatenated(T, M).
    static AffineTransform concatenated(const AffineTransform& first, const AffineTransform& then);

    // True when the transform neither rotates nor skews.
    bool isAxisAligned() const { return b == 0 && c == 0; }

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

struct Point {
    double x = 0;
    double y = 0;

    Point applying(const AffineTransform& t) const { return {t.a * x + t.c * y + t.tx, t.b * x + t.d * y + t.ty}; }
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // The null rectangle: an infinite origin and no size, as the platform
    // geometry has it.
    static Rect null() {
        constexpr double infinity = std::numeric_limits<double>::infinity();
        return {infinity, infinity, 0, 0};
    }

    bool isNull() const { return std::isinf(x) || std::isinf(y); }
    // Null, or no width or no height.
    bool isEmpty() const { return isNull() || width == 0 || height == 0; }

    // Width and height made non-negative by moving the origin.
    Rect standardized() const;
    double minX() const { return std::min(x, x + width); }
    double maxX() const { return std::max(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxY() const { return std::max(y, y + height); }

    // The bounding box of both; a null rectangle contributes nothing, an
    // empty one its position.
    Rect united(const Rect& other) const;
    // The common part; null when they are disjoint or either is null.
    Rect intersected(const Rect& other) const;
    // The bounding box of the four transformed corners.
    Rect applying(const AffineTransform& transform) const;

    PDFRectangle record() const { return {x, y, width, height}; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace media_compression
