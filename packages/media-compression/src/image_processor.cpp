/*
 * Compresses one image file: opens it, reads its header, settles the output type, decodes, scales
 * if asked and encodes to memory. A run at 100 percent decodes the file whole; another scale, when
 * the header gives the size, goes through thumbnail, which also applies the EXIF orientation. For
 * lossy output, qualities below 11 coarsen the pixels before the encoder sees them. The set of
 * destination types fixed at construction limits which outputs are accepted.
 */
#include "media_compression/image_processor.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "media_compression/image_file_header.hpp"
#include "media_compression/image_processor_error.hpp"
#include "media_compression/image_transforms.hpp"
#include "media_compression/image_types.hpp"
#include "media_compression/jpeg_decoder.hpp"
#include "media_compression/jpeg_encoder.hpp"
#include "media_compression/png_decoder.hpp"
#include "media_compression/png_encoder.hpp"
#include "support/unique_fd.hpp"

namespace media_compression {

namespace {

// An open regular file and what its header tells. A FIFO or device is no
// image: it is refused before anything blocks on it.
struct OpenImage {
    support::UniqueFd fd;
    ImageFileHeader header;
};

OpenImage openImage(const support::FileURL& url) {
    // O_NONBLOCK lets the open of a FIFO return without waiting for a writer. The type is checked
    // on the descriptor, so it is that of the very file read later.
    support::UniqueFd fd(support::openCloexec(url.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw ImageProcessorError::failedToReadImage();
    auto header = readImageFileHeader(fd.get());
    if (!header) throw ImageProcessorError::failedToReadImage();
    return {std::move(fd), *header};
}

// Only JPEG makes use of minimumLongerSide, to decode at a reduced size; PNG comes back full size,
// so the caller must still scale. 0 asks for the full size from JPEG too.
std::optional<RasterImage> decode(const OpenImage& image, std::size_t minimumLongerSide) {
    if (image.header.type == kJPEGImageType) return decodeJPEG(image.fd.get(), minimumLongerSide);
    if (image.header.type == kPNGImageType) return decodePNG(image.fd.get());
    return std::nullopt;
}

// The thumbnail path: at most maxPixelSize on the longer side (never
// enlarged), then turned as the EXIF orientation says.
RasterImage thumbnail(const OpenImage& source, std::size_t maxPixelSize) {
    auto decoded = decode(source, maxPixelSize);
    if (!decoded) throw ImageProcessorError::failedToDecodeImage();
    try {
        RasterImage image = std::move(*decoded);
        const std::size_t longer = std::max(image.width, image.height);
        // A JPEG may come back already reduced, so the ratio is taken from the decoded sides. With
        // 2000 x 1500 and a limit of 1200 the shorter side is 1500 * 1200 / 2000 = 900.
        if (longer > maxPixelSize) {
            const auto shorterSide = [&](std::size_t side) {
                const double scaled = static_cast<double>(side) * static_cast<double>(maxPixelSize) /
                                      static_cast<double>(longer);
                return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(scaled)));
            };
            const bool wide = image.width >= image.height;
            image = areaScaledImage(image, wide ? maxPixelSize : shorterSide(image.width),
                                    wide ? shorterSide(image.height) : maxPixelSize);
        }
        // Turning last moves fewer pixels, and a quarter turn leaves the length of the longer side
        // unchanged.
        return orientedImage(image, source.header.orientation);
    } catch (const std::bad_alloc&) {
        throw ImageProcessorError::failedToDecodeImage();
    }
}

// JPEG has no alpha, so the image is made opaque first. A type other than JPEG ends up as PNG
// here, so hasEncoder must be asked beforehand.
std::optional<std::string> encode(const RasterImage& image, std::string_view type, std::optional<double> lossyQuality) {
    if (type == kJPEGImageType) return encodeJPEG(opaqueImage(image), lossyQuality.value_or(1.0));
    return encodePNG(image);
}

bool hasEncoder(std::string_view type) { return type == kJPEGImageType || type == kPNGImageType; }

std::string upperCased(std::string_view text) {
    std::string result(text);
    for (auto& character : result)
        if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
    return result;
}

}  // namespace

ImageProcessor::ImageProcessor() : destinationTypes_(writableImageTypes()) {}

ImageProcessor::ImageProcessor(std::set<std::string> destinationTypes)
    : destinationTypes_(std::move(destinationTypes)) {}

// The first three are listed whatever the set holds; WebP and AVIF need their type in it, and the
// default set has neither.
std::vector<OutputFormat> ImageProcessor::supportedOutputFormats() const {
    std::vector<OutputFormat> formats = {OutputFormat::original, OutputFormat::jpeg, OutputFormat::png};
    if (destinationTypes_.contains(std::string(kWebPImageType))) formats.push_back(OutputFormat::webp);
    if (destinationTypes_.contains(std::string(kAVIFImageType))) formats.push_back(OutputFormat::avif);
    return formats;
}

ImageInfo ImageProcessor::info(const support::FileURL& url) const {
    const auto image = openImage(url);
    ImageInfo info;
    // Sides as stored, without the EXIF turn, and 0 when the header gave none.
    info.width = static_cast<std::int64_t>(image.header.width.value_or(0));
    info.height = static_cast<std::int64_t>(image.header.height.value_or(0));
    // The size of the file that was opened; a failure to read it is no
    // error, the size is then 0.
    struct stat status {};
    if (::fstat(image.fd.get(), &status) == 0) info.sizeBytes = status.st_size;
    const auto extension = preferredFilenameExtension(image.header.type);
    info.formatName = !extension.empty() ? upperCased(extension)
                      : !image.header.type.empty() ? std::string(image.header.type)
                                                   : std::string("IMG");
    return info;
}

ImageProcessor::Output ImageProcessor::explicitOutput(OutputFormat format) const {
    std::string_view type;
    switch (format) {
    case OutputFormat::jpeg: type = kJPEGImageType; break;
    case OutputFormat::png: type = kPNGImageType; break;
    case OutputFormat::webp: type = kWebPImageType; break;
    case OutputFormat::avif: type = kAVIFImageType; break;
    case OutputFormat::original: break;
    }
    // original sets no type and so is refused like a type outside the set.
    if (type.empty() || !isKnownImageType(type) || !destinationTypes_.contains(std::string(type)))
        throw ImageProcessorError::unsupportedOutputFormat(std::string(title(format)));
    return {format, std::string(type), isLossyImageType(type)};
}

// Original keeps the source's type if the set holds it, then falls back to JPEG, then to PNG; an
// explicit choice that is not to be had throws instead.
ImageProcessor::Output ImageProcessor::resolveOutput(const CompressionSettings& settings,
                                                     std::optional<std::string_view> sourceType) const {
    if (settings.format != OutputFormat::original) return explicitOutput(settings.format);
    // A known type without an output format of its own, such as HEIC, is reported as original.
    if (sourceType && isKnownImageType(*sourceType) && destinationTypes_.contains(std::string(*sourceType)))
        return {detectedOutputFormat(*sourceType).value_or(OutputFormat::original), std::string(*sourceType),
                isLossyImageType(*sourceType)};
    if (destinationTypes_.contains(std::string(kJPEGImageType))) return explicitOutput(OutputFormat::jpeg);
    if (destinationTypes_.contains(std::string(kPNGImageType))) return explicitOutput(OutputFormat::png);
    throw ImageProcessorError::unsupportedOutputFormat("PNG");
}

// 4000 x 3000 at 50 percent gives 2000; 3 x 2 at 10 percent rounds to 0 and is raised to 1.
std::size_t ImageProcessor::thumbnailMaxPixelSize(std::size_t width, std::size_t height,
                                                  std::int64_t scalePercent) {
    const double size =
        std::round(static_cast<double>(std::max(width, height)) * static_cast<double>(scalePercent) / 100.0);
    return size < 1 ? 1 : static_cast<std::size_t>(size);
}

// Shrinks by nearest pixel and enlarges back to the old size, which leaves coarse blocks. The
// factor runs from 0.04 at quality 1 to 0.26 at 10: a side of 1000 goes down to 40 at quality 1,
// so each kept pixel fills 25.
RasterImage ImageProcessor::applyExtremeLowQualityDegradation(const RasterImage& image, std::int64_t quality) {
    const auto q = static_cast<double>(std::clamp<std::int64_t>(quality, 1, 10));
    const double factor = 0.04 + 0.22 * (q - 1) / 9;
    const auto side = [&](std::size_t length) {
        return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(length) * factor));
    };
    try {
        const RasterImage small = nearestScaledImage(image, side(image.width), side(image.height));
        return nearestScaledImage(small, image.width, image.height);
    } catch (const std::bad_alloc&) {
        throw ImageProcessorError::failedToCreateContext();
    }
}

CompressedImage ImageProcessor::compressImage(const support::FileURL& url,
                                              const CompressionSettings& settings) const {
    const auto source = openImage(url);
    const std::size_t width = source.header.width.value_or(0);
    const std::size_t height = source.header.height.value_or(0);
    // Settled before any pixel is decoded, so a refused output costs no decoding.
    const Output output = resolveOutput(settings, source.header.type);

    RasterImage image;
    // Without a size in the header there is nothing to scale from, and the scale is ignored.
    if (settings.scalePercent == 100 || width < 1 || height < 1) {
        // Whole, as stored: the EXIF orientation belongs to the thumbnail
        // path alone.
        auto decoded = decode(source, 0);
        if (!decoded) throw ImageProcessorError::failedToDecodeImage();
        image = std::move(*decoded);
    } else {
        image = thumbnail(source, thumbnailMaxPixelSize(width, height, settings.scalePercent));
    }

    // Quality 10 is the highest one degraded; PNG output skips this whatever the quality.
    if (output.lossy && settings.quality < 11) image = applyExtremeLowQualityDegradation(image, settings.quality);

    // A set given to the constructor may name types that encode does not know; without this check
    // they would be written as PNG bytes.
    if (!hasEncoder(output.type)) throw ImageProcessorError::failedToCreateDestination();
    std::optional<double> lossyQuality;
    if (output.lossy) lossyQuality = static_cast<double>(std::clamp<std::int64_t>(settings.quality, 1, 100)) / 100.0;
    std::optional<std::string> bytes;
    // Running out of memory leaves bytes empty and ends in the same error as an encoder that
    // returns nothing.
    try {
        bytes = encode(image, output.type, lossyQuality);
    } catch (const std::bad_alloc&) {
    }
    if (!bytes) throw ImageProcessorError::failedToFinalize();

    CompressedImage result;
    result.data = std::move(*bytes);
    // The sides of the pixels written, after scaling and turning.
    result.width = static_cast<std::int64_t>(image.width);
    result.height = static_cast<std::int64_t>(image.height);
    result.outputFormat = output.format;
    const auto extension = preferredFilenameExtension(output.type);
    result.outputFileExtension = std::string(!extension.empty() ? extension : fileExtension(output.format));
    return result;
}

}  // namespace media_compression
