#include "media_compression/pdf_geometry.hpp"

namespace media_compression {

AffineTransform AffineTransform::concatenated(const AffineTransform& t, const AffineTransform& m) {
    return {t.a * m.a + t.b * m.c,
            t.a * m.b + t.b * m.d,
            t.c * m.a + t.d * m.c,
            t.c * m.b + t.d * m.d,
            t.tx * m.a + t.ty * m.c + m.tx,
            t.tx * m.b + t.ty * m.d + m.ty};
}

Rect Rect::standardized() const {
    if (isNull()) return *this;
    return {minX(), minY(), std::abs(width), std::abs(height)};
}

Rect Rect::united(const Rect& other) const {
    if (isNull()) return other.standardized();
    if (other.isNull()) return standardized();
    const double left = std::min(minX(), other.minX());
    const double bottom = std::min(minY(), other.minY());
    return {left, bottom, std::max(maxX(), other.maxX()) - left, std::max(maxY(), other.maxY()) - bottom};
}

Rect Rect::intersected(const Rect& other) const {
    if (isNull() || other.isNull()) return null();
    const double left = std::max(minX(), other.minX());
    const double right = std::min(maxX(), other.maxX());
    const double bottom = std::max(minY(), other.minY());
    const double top = std::min(maxY(), other.maxY());
    // Touching edges leave an empty rectangle at the edge.
    if (right < left || top < bottom) return null();
    return {left, bottom, right - left, top - bottom};
}

Rect Rect::applying(const AffineTransform& transform) const {
    if (isNull()) return *this;
    const Point corners[] = {Point{x, y}.applying(transform), Point{x + width, y}.applying(transform),
                             Point{x, y + height}.applying(transform),
                             Point{x + width, y + height}.applying(transform)};
    double left = corners[0].x, right = corners[0].x, bottom = corners[0].y, top = corners[0].y;
    for (const auto& corner : corners) {
        left = std::min(left, corner.x);
        right = std::max(right, corner.x);
        bottom = std::min(bottom, corner.y);
        top = std::max(top, corner.y);
    }
    return {left, bottom, right - left, top - bottom};
}

}  // namespace media_compression
