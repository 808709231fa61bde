/*
 * Prints the text the PDF reader gets from one file as a single JSON object, with the reader's
 * usedOCR and complete flags.
 */
#include <iostream>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "pdf_arguments.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "support/error.hpp"
#include "support/file_url.hpp"
#include "support/json.hpp"

namespace vzdev {

int textCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage = "usage: vzdev text FILE [--ocr-pages N]";
    auto parsed = parsePDFArguments(arguments, usage);
    if (!parsed) return 1;
    const std::string& file = parsed->file;
    const int ocrPages = parsed->ocrPages;
    try {
        auto url = pathArgument(file);
        auto content = document_workflow::PDFTextReader::read(url, ocrPages);
        support::Json output;
        output["text"] = content.text;
        output["usedOCR"] = content.usedOCR;
        output["complete"] = content.complete;
        // Printed only once the read has succeeded, so a support::Error from the reader leaves no
        // partial JSON on standard output.
        std::cout << support::encodeJson(output) << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

}  // namespace vzdev
