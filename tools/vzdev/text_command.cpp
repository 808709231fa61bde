#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "support/error.hpp"
#include "support/file_url.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace vzdev {

int textCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage = "usage: vzdev text FILE [--ocr-pages N]";
    std::string file;
    int ocrPages = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--ocr-pages" && i + 1 < arguments.size()) {
            std::string_view value = arguments[++i];
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ocrPages);
            if (error != std::errc() || end != value.data() + value.size())
                return fail("--ocr-pages needs a whole number, not \"" + std::string(value) + "\"");
        } else if (file.empty() && !argument.starts_with("--")) {
            file = argument;
        } else {
            return fail(usage);
        }
    }
    if (file.empty()) return fail(usage);
    try {
        auto url = support::FileURL::fromPath(support::standardizedPath(file));
        auto content = document_workflow::PDFTextReader::read(url, ocrPages);
        support::Json output;
        output["text"] = content.text;
        output["usedOCR"] = content.usedOCR;
        output["complete"] = content.complete;
        std::cout << support::encodeJson(output) << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

}  // namespace vzdev
