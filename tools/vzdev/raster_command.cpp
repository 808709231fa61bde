// vzdev raster FILE OUT [--dpi D] [--quality Q] [--gray]: the engine's
// native raster candidate written into OUT, which must not exist yet (the
// DPI clamped to 36...300, the quality in percent); on failure OUT is
// removed again. Prints the bytes written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "media_compression/rasterized_pdf_writer.hpp"
#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace vzdev {
namespace {

// The largest candidate the engine ever allows.
constexpr std::int64_t kOutputLimit = std::int64_t{4} << 30;

}  // namespace

int rasterCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage = "usage: vzdev raster FILE OUT [--dpi D] [--quality Q] [--gray]";
    if (arguments.size() < 2) return fail(usage);
    std::int64_t dpi = 150;
    std::int64_t quality = 75;
    auto mode = media_compression::RasterizedPDFColorMode::rgb;
    const bool read = readOptions(arguments.subspan(2), {"--gray"}, [&](std::string_view name, const std::string& value) {
        if (name == "--gray") {
            mode = media_compression::RasterizedPDFColorMode::grayscale;
            return true;
        }
        std::int64_t number = 0;
        if (!wholeNumber(value, number)) return false;
        if (name == "--dpi") dpi = number;
        else if (name == "--quality") quality = number;
        else return false;
        return true;
    });
    if (!read) return fail(usage);
    const std::string source = pathArgument(arguments[0]).path();
    const std::string output = pathArgument(arguments[1]).path();
    // Created here or not at all: an existing file is never replaced.
    support::UniqueFd fd(support::openCloexec(output.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    if (!fd) return fail(support::cocoaWriteError(errno).description());
    try {
        media_compression::RasterizedPDFWriter::write(source, fd.get(), quality, dpi, mode, kOutputLimit);
    } catch (const support::Error& error) {
        ::unlink(output.c_str());
        return fail(error.description());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return fail(support::posixError(errno).description());
    std::cout << "{\"byteCount\":" << status.st_size << "}\n";
    return 0;
}

}  // namespace vzdev
