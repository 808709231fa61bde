// vzdev image FILE SETTINGS.json OUT: one image through the engine's
// re-encoder. The settings are decoded as stored settings are (defaults for
// missing fields, clamping); the encoded bytes go to OUT, which must not
// exist yet; the result record is printed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "commands.hpp"
#include "media_compression/compression_settings.hpp"
#include "media_compression/image_processor.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/unique_fd.hpp"

namespace vzdev {

namespace {

std::string readSettingsText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw support::cocoaReadError(errno != 0 ? errno : ENOENT, path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Created here or not at all: an existing file is never replaced.
void writeNewFile(const std::string& path, const std::string& bytes) {
    support::UniqueFd fd(support::openCloexec(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    if (!fd) throw support::cocoaWriteError(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            const int failure = errno;
            ::unlink(path.c_str());
            throw support::cocoaWriteError(failure);
        }
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

int imageCommand(std::span<char* const> arguments) {
    if (arguments.size() != 3) return fail("usage: vzdev image FILE SETTINGS.json OUT");
    try {
        const auto settings = media_compression::decodeCompressionSettings(
            support::decodeJson(readSettingsText(pathArgument(arguments[1]).path())));
        const auto result = media_compression::ImageProcessor().compressImage(pathArgument(arguments[0]), settings);
        writeNewFile(pathArgument(arguments[2]).path(), result.data);
        support::Json output = support::Json::object();
        output["width"] = result.width;
        output["height"] = result.height;
        output["outputFormat"] = std::string(rawValue(result.outputFormat));
        output["outputFileExtension"] = result.outputFileExtension;
        output["byteCount"] = result.data.size();
        output["signature"] = settings.signature();
        std::cout << support::encodeJson(output) << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

}  // namespace vzdev
