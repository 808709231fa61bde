/*
 * Reads the process environment into key and value pairs, and cuts such a set down to six fixed
 * keys. Reading and reducing are separate steps, so current still returns PATH and the rest until
 * its result goes through sanitized.
 */
#include "media_compression/pdf_compression_process_environment.hpp"

#include <array>
#include <string_view>

extern char** environ;

namespace media_compression {

namespace {
constexpr std::array<std::string_view, 6> kKeptKeys = {"HOME", "TMPDIR", "LANG", "LC_ALL", "USER", "LOGNAME"};
}

PDFCompressionEnvironment PDFCompressionProcessEnvironment::sanitized(const PDFCompressionEnvironment& from) {
    PDFCompressionEnvironment kept;
    for (std::string_view key : kKeptKeys)
        if (auto entry = from.find(std::string(key)); entry != from.end()) kept.insert(*entry);
    return kept;
}

PDFCompressionEnvironment PDFCompressionProcessEnvironment::current() {
    PDFCompressionEnvironment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // The first equals sign splits the entry, so A=b=c gives key A and value b=c.
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace media_compression
