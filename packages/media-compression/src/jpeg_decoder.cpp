/*
 * Decodes a JPEG from an open descriptor into grey or RGB pixels, on request at a reduced size of
 * M/8. The header comes first, then colour space and scale, output size, buffer and pixels, with
 * one Decoding shared by the steps. Errors from libjpeg arrive as a long jump, so readHeader,
 * computeOutputSize and readPixels each arm their own setjmp and return false when it lands. The
 * caller then gets nullopt.
 */
#include "media_compression/jpeg_decoder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>

#include "media_compression/jpeg_error_jump.hpp"

namespace media_compression {

namespace {

// A progressive file may hold any number of scans, each one a pass over
// the whole image: a small file could keep the decoder busy for minutes.
// TurboJPEG stops at the same count.
constexpr int kProgressiveScanLimit = 500;

void limitScans(j_common_ptr common) {
    if (!common->is_decompressor) return;
    // libjpeg calls this as it works, and the jump ends the step under way as a decoding error.
    // Scan 500 still passes, 501 does not.
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > kProgressiveScanLimit) jumpOnJPEGError(common);
}

struct Decoding {
    jpeg_decompress_struct info{};
    JPEGErrorJump error{};
    jpeg_progress_mgr progress{};
    std::FILE* file = nullptr;
    RasterImage* image = nullptr;
    JSAMPLE* cmykRow = nullptr;
    bool invertedCMYK = false;
};

bool readHeader(Decoding& d) {
    // A jump may only land in a function that has not returned, so an earlier step's setjmp cannot
    // serve a later one. Keep objects with destructors out of these frames, as a jump would skip
    // them.
    if (setjmp(d.error.jump)) return false;
    jpeg_create_decompress(&d.info);
    d.info.mem->max_memory_to_use = static_cast<long>(kDecodedPixelBudget);
    d.progress.progress_monitor = limitScans;
    // Must follow jpeg_create_decompress, which clears the struct except for err and client_data.
    d.info.progress = &d.progress;
    jpeg_stdio_src(&d.info, d.file);
    return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK;
}

bool computeOutputSize(Decoding& d) {
    if (setjmp(d.error.jump)) return false;
    jpeg_calc_output_dimensions(&d.info);
    return true;
}

// Adobe's CMYK JPEGs store every ink inverted; others store it as it is.
void convertCMYKRow(const JSAMPLE* cmyk, std::uint8_t* rgb, std::size_t width, bool inverted) {
    for (std::size_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // Both values become light let through, 255 for no ink. Stored uninverted, ink 0 and black
        // 55 give (255 * 200 + 127) / 255 = 200.
        unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (std::size_t c = 0; c < 3; ++c) {
            unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = static_cast<std::uint8_t>((ink * k + 127u) / 255u);
        }
    }
}

void scanAllRows(Decoding& d) {
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height) {
        const std::size_t y = d.info.output_scanline;
        JSAMPROW row = d.cmykRow != nullptr ? d.cmykRow : d.image->row(y);
        // jpeg_finish_decompress reports an error when rows are missing, so a break here does not
        // pass as success.
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1) break;
        if (d.cmykRow != nullptr) convertCMYKRow(d.cmykRow, d.image->row(y), d.image->width, d.invertedCMYK);
    }
    jpeg_finish_decompress(&d.info);
}

bool readPixels(Decoding& d) {
    if (setjmp(d.error.jump)) return false;
    scanAllRows(d);
    return true;
}

// The smallest DCT scale M/8 whose longer side is still at least the
// minimum.
unsigned scaleNumerator(std::size_t longerSide, std::size_t minimumLongerSide) {
    if (minimumLongerSide == 0) return 8;
    // Rounds up as libjpeg does: from 4000 with a minimum of 1000, M = 1 gives 500 and M = 2 gives
    // 1000, so 2 is taken.
    for (unsigned numerator = 1; numerator < 8; ++numerator)
        if ((longerSide * numerator + 7) / 8 >= minimumLongerSide) return numerator;
    return 8;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::optional<RasterImage> decodeJPEG(int fd, std::size_t minimumLongerSide) {
    // A stream of its own over a duplicate, read from the start.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(copy, "rb"));
    // Until fdopen succeeds the duplicate has no owner and is closed by hand.
    if (!file) {
        ::close(copy);
        return std::nullopt;
    }
    // A duplicate shares its offset with fd, so this moves the caller's position too.
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return std::nullopt;

    Decoding d;
    d.info.err = jumpingErrorManager(d.error);
    d.file = file.get();
    // Declared after the stream and d, so it runs before either goes, on every return below.
    struct Destroyer {
        Decoding& d;
        ~Destroyer() { jpeg_destroy_decompress(&d.info); }
    } destroyer{d};

    if (!readHeader(d)) return std::nullopt;
    std::size_t channels = 3;
    switch (d.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        d.info.out_color_space = JCS_GRAYSCALE;
        channels = 1;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // libjpeg turns YCCK into CMYK but not into RGB; the rest is done row by row in
        // convertCMYKRow.
        d.info.out_color_space = JCS_CMYK;
        d.invertedCMYK = d.info.saw_Adobe_marker != 0;
        break;
    default: d.info.out_color_space = JCS_RGB; break;
    }
    d.info.scale_num = scaleNumerator(std::max(d.info.image_width, d.info.image_height), minimumLongerSide);
    d.info.scale_denom = 8;
    if (!computeOutputSize(d)) return std::nullopt;
    const std::size_t width = d.info.output_width;
    const std::size_t height = d.info.output_height;
    // Checked before the buffer is allocated, on the reduced size rather than the stored one.
    if (!fitsDecodedPixelBudget(width, height, channels)) return std::nullopt;

    RasterImage image;
    std::vector<JSAMPLE> cmykRow;
    try {
        image = RasterImage::blank(width, height, channels);
        if (d.info.out_color_space == JCS_CMYK) cmykRow.resize(width * 4);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    d.image = &image;
    d.cmykRow = cmykRow.empty() ? nullptr : cmykRow.data();
    if (!readPixels(d)) return std::nullopt;
    if (d.info.output_width != width || d.info.output_height != height) return std::nullopt;
    return image;
}

}  // namespace media_compression
