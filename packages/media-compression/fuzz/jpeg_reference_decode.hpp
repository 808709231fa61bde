#pragma once
// libjpeg-turbo's own reading of a JPEG file, the reference the JPEG header
// reader is compared with: the frame's size and component count once every
// scanline was decoded, or nothing when libjpeg gives up. Warnings (short
// entropy data, for one) are counted, not fatal, as they are for libjpeg.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include <jpeglib.h>

namespace media_compression::reference {

struct DecodedJPEG {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t components = 0;
    int warnings = 0;
};

namespace detail {
struct ErrorJump {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int warnings;
};
[[noreturn]] inline void jumpOut(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }
inline void countWarning(j_common_ptr info, int level) {
    if (level < 0) ++reinterpret_cast<ErrorJump*>(info->err)->warnings;
}

// Nothing with a destructor lives in this frame: a fatal error jumps back
// into it.
inline bool decodeInto(const std::uint8_t* data, std::size_t size, bool headerOnly, DecodedJPEG& decoded) {
    jpeg_decompress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = jumpOut;
    error.base.emit_message = countWarning;
    jpeg_create_decompress(&info);
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (headerOnly) {
        decoded.width = info.image_width;
        decoded.height = info.image_height;
        decoded.components = info.num_components;
        jpeg_destroy_decompress(&info);
        return true;
    }
    jpeg_start_decompress(&info);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
    jpeg_finish_decompress(&info);
    decoded.width = info.image_width;
    decoded.height = info.image_height;
    decoded.components = info.num_components;
    decoded.warnings = error.warnings;
    jpeg_destroy_decompress(&info);
    return true;
}
}  // namespace detail

inline std::optional<DecodedJPEG> decodedByLibjpeg(std::span<const std::uint8_t> bytes) {
    DecodedJPEG decoded;
    if (!detail::decodeInto(bytes.data(), bytes.size(), false, decoded)) return std::nullopt;
    return decoded;
}

// The frame as libjpeg reads it, without decoding the scans.
inline std::optional<DecodedJPEG> headerByLibjpeg(std::span<const std::uint8_t> bytes) {
    DecodedJPEG decoded;
    if (!detail::decodeInto(bytes.data(), bytes.size(), true, decoded)) return std::nullopt;
    return decoded;
}

}  // namespace media_compression::reference
