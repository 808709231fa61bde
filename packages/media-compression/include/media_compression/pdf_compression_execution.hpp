#pragma once
// How the candidate executor produces a planned candidate.
#include <cstdint>

namespace media_compression {

struct PDFCompressionExecution {
    enum class Kind { raster, iccGrayJPEGStage, direct, softMask, fontSubsetAfterImage };

    Kind kind = Kind::direct;
    // Only raster and iccGrayJPEGStage carry them: the target resolution in
    // dots per inch and the JPEG quality.
    std::int64_t dpi = 0;
    std::int64_t jpegQuality = 0;

    static PDFCompressionExecution raster(std::int64_t dpi, std::int64_t jpegQuality) {
        return {Kind::raster, dpi, jpegQuality};
    }
    static PDFCompressionExecution iccGrayJPEGStage(std::int64_t dpi, std::int64_t jpegQuality) {
        return {Kind::iccGrayJPEGStage, dpi, jpegQuality};
    }
    static PDFCompressionExecution direct() { return {Kind::direct, 0, 0}; }
    static PDFCompressionExecution softMask() { return {Kind::softMask, 0, 0}; }
    static PDFCompressionExecution fontSubsetAfterImage() { return {Kind::fontSubsetAfterImage, 0, 0}; }

    bool hasPayload() const noexcept { return kind == Kind::raster || kind == Kind::iccGrayJPEGStage; }

    // Equal when the case and its payload are; numbers left in the fields
    // of a case without a payload do not count.
    friend bool operator==(const PDFCompressionExecution& a, const PDFCompressionExecution& b) noexcept {
        return a.kind == b.kind && (!a.hasPayload() || (a.dpi == b.dpi && a.jpegQuality == b.jpegQuality));
    }
};

}  // namespace media_compression
