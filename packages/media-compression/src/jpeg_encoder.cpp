/*
 * Compresses a raster image into JPEG bytes with libjpeg and reports failure as an empty optional.
 * encodeJPEG checks the image, fills an Encoding and calls encode, which sets the jump point
 * before writeAllRows touches libjpeg. A libjpeg error jumps back to that point and control
 * rejoins the normal path, so the compressor is destroyed once on either outcome.
 */
#include "media_compression/jpeg_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "media_compression/jpeg_error_jump.hpp"

namespace media_compression {

namespace {

struct Encoding {
    jpeg_compress_struct info{};
    JPEGErrorJump error{};
    const RasterImage* image = nullptr;
    int quality = 75;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

void writeAllRows(Encoding& e) {
    jpeg_create_compress(&e.info);
    jpeg_mem_dest(&e.info, &e.buffer, &e.size);
    e.info.image_width = static_cast<JDIMENSION>(e.image->width);
    e.info.image_height = static_cast<JDIMENSION>(e.image->height);
    e.info.input_components = static_cast<int>(e.image->channels);
    e.info.in_color_space = e.image->channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Reads in_color_space, so that must be set first; it also resets the tables and options, so
    // quality and optimize_coding have to follow it.
    jpeg_set_defaults(&e.info);
    jpeg_set_quality(&e.info, e.quality, TRUE);
    e.info.optimize_coding = TRUE;
    jpeg_start_compress(&e.info, TRUE);
    while (e.info.next_scanline < e.info.image_height) {
        // libjpeg only reads the rows it is handed.
        JSAMPROW row = const_cast<JSAMPROW>(e.image->row(e.info.next_scanline));
        jpeg_write_scanlines(&e.info, &row, 1);
    }
    jpeg_finish_compress(&e.info);
}

bool encode(Encoding& e) {
    if (setjmp(e.error.jump)) return false;
    writeAllRows(e);
    return true;
}

}  // namespace

int libjpegQuality(double lossyQuality) {
    // The negated test also catches NaN, for which the comparison is false.
    if (!(lossyQuality >= 0)) return 1;
    // 0.8 becomes 80, while 0.004 rounds to 0 and is raised to 1.
    return static_cast<int>(std::clamp(std::lround(lossyQuality * 100), 1L, 100L));
}

std::optional<std::string> encodeJPEG(const RasterImage& image, double lossyQuality) {
    if (image.channels != 1 && image.channels != 3) return std::nullopt;
    if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION ||
        image.height > JPEG_MAX_DIMENSION)
        return std::nullopt;
    // Lives outside the frame that calls setjmp, so fields written before a jump can still be read
    // after it.
    Encoding e;
    e.info.err = jumpingErrorManager(e.error);
    e.image = &image;
    e.quality = libjpegQuality(lossyQuality);
    const bool encoded = encode(e);
    jpeg_destroy_compress(&e.info);
    std::optional<std::string> bytes;
    if (encoded && e.buffer != nullptr) {
        try {
            bytes.emplace(reinterpret_cast<const char*>(e.buffer), e.size);
        } catch (const std::bad_alloc&) {
        }
    }
    std::free(e.buffer);
    return bytes;
}

}  // namespace media_compression
