// Any bytes as an image file: the header reader, both decoders (whole and
// DCT-scaled) and the re-encoder on its thumbnail and pixelation paths. A
// decoded image must hold exactly its pixels and stay within the budget.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media_compression/image_file_header.hpp"
#include "media_compression/image_processor.hpp"
#include "media_compression/image_processor_error.hpp"
#include "media_compression/image_types.hpp"
#include "media_compression/jpeg_decoder.hpp"
#include "media_compression/png_decoder.hpp"
#include "support/file_url.hpp"
#include "support/unique_fd.hpp"

using namespace media_compression;

namespace {
void check(const std::optional<RasterImage>& image) {
    if (!image) return;
    if (image->pixels.size() != image->width * image->height * image->channels) std::abort();
    if (!fitsDecodedPixelBudget(image->width, image->height, image->channels)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    support::UniqueFd fd(::memfd_create("image", MFD_CLOEXEC));
    if (!fd || ::write(fd.get(), data, size) != static_cast<ssize_t>(size)) return 0;
    const auto header = readImageFileHeader(fd.get());
    if (!header) return 0;
    if (header->orientation < 1 || header->orientation > 8) std::abort();
    if (header->type == kJPEGImageType) {
        check(decodeJPEG(fd.get()));
        check(decodeJPEG(fd.get(), 3));
    } else {
        check(decodePNG(fd.get()));
    }
    const auto url = support::FileURL::fromPath("/proc/self/fd/" + std::to_string(fd.get()));
    try {
        const auto result = ImageProcessor().compressImage(url, {OutputFormat::jpeg, 5, 50, ""});
        if (result.data.empty() || result.width < 1 || result.height < 1) std::abort();
    } catch (const ImageProcessorError&) {
    }
    return 0;
}
