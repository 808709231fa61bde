// Any bytes as the JPEG stream of a PDF image. The header reader must never
// read outside the bytes, and whatever it accepts libjpeg-turbo must decode
// to the same width, height and component count. Frames of more than 4 Mi
// samples (up to 65,500 x 65,500 from a few hundred bytes) are compared by
// libjpeg's header alone, which keeps each run short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "jpeg_reference_decode.hpp"
#include "media_compression/pdf_jpeg_evidence.hpp"

using namespace media_compression;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = PDFJPEGHeader::read(bytes);
    if (!header) return 0;
    if (header->width < 1 || header->height < 1 || (header->components != 1 && header->components != 3) ||
        header->chrominance.has_value() != (header->components == 3))
        std::abort();
    constexpr std::int64_t kDecodedSamples = std::int64_t{1} << 22;
    const bool small = header->width * header->height * header->components <= kDecodedSamples;
    const auto decoded = small ? reference::decodedByLibjpeg(bytes) : reference::headerByLibjpeg(bytes);
    if (!decoded || decoded->width != header->width || decoded->height != header->height ||
        decoded->components != header->components)
        std::abort();
    return 0;
}
