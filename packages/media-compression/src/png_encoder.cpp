/*
 * Encodes a raster as a non-interlaced PNG with 8 bits per channel, held in a string. encodePNG
 * checks the image and creates the libpng structures, encode sets the jump target, and
 * writeAllRows drives libpng, which passes its output to appendToString. A fatal error jumps back
 * into encode, and the partial string is then dropped.
 */
#include "media_compression/png_encoder.hpp"

#include <csetjmp>
#include <new>

#include <png.h>

namespace media_compression {

namespace {

[[noreturn]] void jumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

void appendToString(png_structp png, png_bytep data, png_size_t size) {
    auto* bytes = static_cast<std::string*>(png_get_io_ptr(png));
    bool appended = true;
    try {
        bytes->append(reinterpret_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        appended = false;
    }
    // Outside the handler: the jump must not leave an exception behind.
    if (!appended) png_error(png, "out of memory");
}

// A string needs no flushing, but passing null instead would select libpng's default, which treats
// the io pointer as a FILE.
void flushNothing(png_structp) {}

struct Encoding {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const RasterImage* image = nullptr;
    std::string* bytes = nullptr;
};

int colorTypeFor(std::size_t channels) {
    switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    // Only four channels get here, since encodePNG has refused counts outside one to four.
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

void writeAllRows(Encoding& e) {
    png_set_write_fn(e.png, e.bytes, appendToString, flushNothing);
    png_set_IHDR(e.png, e.info, static_cast<png_uint_32>(e.image->width),
                 static_cast<png_uint_32>(e.image->height), 8, colorTypeFor(e.image->channels),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(e.png, e.info);
    for (std::size_t y = 0; y < e.image->height; ++y) png_write_row(e.png, e.image->row(y));
    png_write_end(e.png, nullptr);
}

bool encode(Encoding& e) {
    // Must come before any libpng call that can fail, as jumpOnError returns to this point with a
    // non-zero value.
    if (setjmp(png_jmpbuf(e.png))) return false;
    writeAllRows(e);
    return true;
}

}  // namespace

std::optional<std::string> encodePNG(const RasterImage& image) {
    if (image.channels < 1 || image.channels > 4 || image.width == 0 || image.height == 0) return std::nullopt;
    std::string bytes;
    Encoding e;
    e.image = &image;
    e.bytes = &bytes;
    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
    if (e.png == nullptr) return std::nullopt;
    e.info = png_create_info_struct(e.png);
    const bool encoded = e.info != nullptr && encode(e);
    // Runs before the result is looked at, so success and failure both release the structures.
    png_destroy_write_struct(&e.png, e.info != nullptr ? &e.info : nullptr);
    if (!encoded) return std::nullopt;
    return bytes;
}

}  // namespace media_compression
