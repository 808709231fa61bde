/*
 * Decodes a PNG from a file descriptor into a raster of one to four 8-bit channels. readHeader
 * parses the header and registers the conversions, decodePNG then checks the size and allocates
 * the image, and readPixels fills it. The steps share one Decoding. Both libpng steps set their
 * own jump target before their first libpng call, because the target of a finished step is no
 * longer valid.
 */
#include "media_compression/png_decoder.hpp"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <new>

#include <png.h>

namespace media_compression {

namespace {

// libpng reports a fatal error through the error function, which must not
// return: it jumps back into the guarded step that made the call. The steps
// keep every object with a destructor outside the frames a jump skips.
[[noreturn]] void jumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

// With its own offset and pread, reading starts at byte 0 whatever the descriptor's position is,
// and leaves that position unchanged.
struct Reading {
    int fd = -1;
    off_t offset = 0;
};

void readFromFile(png_structp png, png_bytep data, png_size_t size) {
    auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
    while (size > 0) {
        ssize_t got = ::pread(reading->fd, data, size, reading->offset);
        if (got < 0 && errno == EINTR) continue;
        // Zero means end of file while libpng still wants bytes, so a truncated file fails here.
        // png_error does not return.
        if (got <= 0) png_error(png, "read failed");
        const auto count = static_cast<std::size_t>(got);
        data += count;
        size -= count;
        reading->offset += got;
    }
}

struct Decoding {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Reading reading;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
    int passes = 1;
    RasterImage* image = nullptr;
};

bool readHeader(Decoding& d) {
    if (setjmp(png_jmpbuf(d.png))) return false;
    png_set_read_fn(d.png, &d.reading, readFromFile);
    png_read_info(d.png, d.info);
    const int colorType = png_get_color_type(d.png, d.info);
    const int bitDepth = png_get_bit_depth(d.png, d.info);
    // The conversions must be registered before png_read_update_info, which makes the channel
    // count and row size reflect them. A palette image with transparency goes from one channel to
    // four.
    if (bitDepth == 16) png_set_strip_16(d.png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
    if (png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(d.png);
    d.passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    d.width = png_get_image_width(d.png, d.info);
    d.height = png_get_image_height(d.png, d.info);
    d.channels = png_get_channels(d.png, d.info);
    // Holds only at one byte per sample: ten RGBA pixels must take 40 bytes.
    return png_get_rowbytes(d.png, d.info) == d.width * d.channels;
}

void readAllRows(Decoding& d) {
    // An interlaced image takes seven passes over the same rows, each adding pixels to what
    // earlier passes left there.
    for (int pass = 0; pass < d.passes; ++pass)
        for (std::size_t y = 0; y < d.height; ++y) png_read_row(d.png, d.image->row(y), nullptr);
}

bool readPixels(Decoding& d) {
    if (setjmp(png_jmpbuf(d.png))) return false;
    readAllRows(d);
    return true;
}

}  // namespace

std::optional<RasterImage> decodePNG(int fd) {
    Decoding d;
    d.reading.fd = fd;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
    if (d.png == nullptr) return std::nullopt;
    d.info = png_create_info_struct(d.png);
    // Frees the libpng structures on every return below, including the one where info could not be
    // created.
    struct Destroyer {
        Decoding& d;
        ~Destroyer() { png_destroy_read_struct(&d.png, d.info != nullptr ? &d.info : nullptr, nullptr); }
    } destroyer{d};
    if (d.info == nullptr) return std::nullopt;

    if (!readHeader(d)) return std::nullopt;
    if (d.channels < 1 || d.channels > 4) return std::nullopt;
    // Checked before allocating, so a header that claims enormous dimensions costs no pixel
    // memory.
    if (!fitsDecodedPixelBudget(d.width, d.height, d.channels)) return std::nullopt;
    RasterImage image;
    try {
        image = RasterImage::blank(d.width, d.height, d.channels);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    d.image = &image;
    if (!readPixels(d)) return std::nullopt;
    return image;
}

}  // namespace media_compression
