// Whether a PDF could be previewed within the engine's limits: the page
// count and the largest page's decoded resource bytes as JSON, or the name
// of the limit that was hit. Both are answers (exit status 0); only a file
// that cannot be read or wrong arguments fail. --page N traverses only the
// page at zero-based index N (all pages' boxes are still checked).
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "media_compression/pdf_preview_safety_preflight.hpp"

namespace vzdev {

int previewCheckCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage = "usage: vzdev preview-check FILE [--budget BYTES] [--page N]";
    if (arguments.empty()) return fail(usage);
    std::int64_t budget = media_compression::PDFPreviewSafetyPreflight::maximumDecodedResourceBytes;
    std::optional<std::int64_t> page;
    const bool read = readOptions(arguments.subspan(1), {}, [&](std::string_view name, const std::string& value) {
        std::int64_t number = 0;
        if (!wholeNumber(value, number)) return false;
        if (name == "--budget") budget = number;
        else if (name == "--page") page = number;
        else return false;
        return true;
    });
    if (!read) return fail(usage);
    std::ifstream file(pathArgument(arguments[0]).path(), std::ios::binary);
    if (!file) return fail("the file cannot be read");
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return fail("the file cannot be read");
    try {
        const auto result = media_compression::PDFPreviewSafetyPreflight::inspect(data, budget, page);
        std::cout << "{\"pageCount\":" << result.pageCount << ",\"decodedResourceBytes\":"
                  << result.decodedResourceBytes << "}\n";
    } catch (media_compression::PDFPreviewSafetyError error) {
        std::cout << "{\"error\":\"" << media_compression::previewSafetyErrorName(error) << "\"}\n";
    }
    return 0;
}

}  // namespace vzdev
