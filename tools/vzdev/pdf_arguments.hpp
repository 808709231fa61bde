#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vzdev {

// "FILE [--ocr-pages N]", shared by the subcommands that read a PDF.
struct PDFArguments {
    std::string file;
    int ocrPages = 0;
};

// Prints the problem (or the usage) and returns nullopt on bad arguments.
std::optional<PDFArguments> parsePDFArguments(std::span<char* const> arguments, std::string_view usage);

}  // namespace vzdev
