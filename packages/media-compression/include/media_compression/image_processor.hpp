#pragma once
// A stand-alone re-encoder for single image files: it decodes the file's
// image, optionally scales it down to a percentage of its longer side,
// pixelates it when a very low quality is asked of a lossy format, and
// encodes it in memory in the asked format or the source's own. It writes
// no file. JPEG and PNG are read; the writable types are held by the
// processor (JPEG and PNG in this build) and can be given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "media_compression/compressed_image.hpp"
#include "media_compression/compression_settings.hpp"
#include "media_compression/image_info.hpp"
#include "media_compression/image_output_format.hpp"
#include "media_compression/raster_image.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class ImageProcessor {
public:
    // The types this build can write (writableImageTypes()).
    ImageProcessor();
    explicit ImageProcessor(std::set<std::string> destinationTypes);

    const std::set<std::string>& destinationTypes() const noexcept { return destinationTypes_; }

    // original, jpeg and png, then webp and avif where their types are
    // writable.
    std::vector<OutputFormat> supportedOutputFormats() const;

    // Pixel size (0 where the header does not tell it), byte size and
    // format name of an image file. Throws ImageProcessorError
    // (failedToReadImage).
    ImageInfo info(const support::FileURL& url) const;

    // Throws ImageProcessorError.
    CompressedImage compressImage(const support::FileURL& url, const CompressionSettings& settings) const;

    // The chosen output: format, type identifier, lossiness.
    struct Output {
        OutputFormat format;
        std::string type;
        bool lossy;

        friend bool operator==(const Output&, const Output&) = default;
    };
    // `original` keeps a writable source type; otherwise JPEG, else PNG.
    // Throws ImageProcessorError (unsupportedOutputFormat).
    Output resolveOutput(const CompressionSettings& settings, std::optional<std::string_view> sourceType) const;
    // Never called with `original`. Throws ImageProcessorError
    // (unsupportedOutputFormat with the format's title).
    Output explicitOutput(OutputFormat format) const;

    // The longest side a thumbnail may have: max(1, round(max(w, h) x
    // scalePercent / 100)), halves rounded away from zero.
    static std::size_t thumbnailMaxPixelSize(std::size_t width, std::size_t height, std::int64_t scalePercent);

    // Pixelation for qualities below 11: nearest-neighbour down to 4 %
    // (quality 1) ... 26 % (quality 10) of each side and back up. Throws
    // ImageProcessorError (failedToCreateContext) when the pixels cannot be
    // had.
    static RasterImage applyExtremeLowQualityDegradation(const RasterImage& image, std::int64_t quality);

private:
    std::set<std::string> destinationTypes_;
};

}  // namespace media_compression
