/*
 * Reads one PDF path and an optional page count, in either order, and reports the problem itself,
 * so callers need only stop on nullopt.
 */
#include "pdf_arguments.hpp"

#include <charconv>

#include "commands.hpp"

namespace vzdev {

std::optional<PDFArguments> parsePDFArguments(std::span<char* const> arguments, std::string_view usage) {
    PDFArguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // As the last argument --ocr-pages has no value; it then falls through to the usage
        // message, because the file branch refuses a leading "--".
        if (argument == "--ocr-pages" && i + 1 < arguments.size()) {
            std::string_view value = arguments[++i];
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed.ocrPages);
            if (error != std::errc() || end != value.data() + value.size()) {
                fail("--ocr-pages needs a whole number, not \"" + std::string(value) + "\"");
                return std::nullopt;
            }
        } else if (parsed.file.empty() && !argument.starts_with("--")) {
            parsed.file = argument;
        } else {
            fail(usage);
            return std::nullopt;
        }
    }
    if (parsed.file.empty()) {
        fail(usage);
        return std::nullopt;
    }
    return parsed;
}

}  // namespace vzdev
