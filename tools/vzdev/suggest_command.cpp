#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "document_workflow/invoice_dates.hpp"
#include "document_workflow/invoice_document_kind.hpp"
#include "document_workflow/invoice_intake.hpp"
#include "document_workflow/invoice_issuer.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "support/error.hpp"
#include "support/file_url.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace vzdev {

namespace {

support::Json optionalText(const std::optional<std::string>& text) {
    return text ? support::Json(*text) : support::Json(nullptr);
}

}  // namespace

// Reads the PDF as the inbox does (no OCR unless asked for) and shows the
// name proposal with the facts it was made from.
int suggestCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage = "usage: vzdev suggest FILE [--ocr-pages N]";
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
        const auto url = support::FileURL::fromPath(support::standardizedPath(file));
        const auto content = document_workflow::PDFTextReader::read(url, ocrPages);
        const auto suggestion = document_workflow::InvoiceIntake::suggest(url.lastPathComponent(), content.text, {});
        const auto issuer = document_workflow::InvoiceIssuer::evidence(content.text);

        support::Json output;
        output["name"] = suggestion.name;
        output["reason"] = suggestion.reason;
        output["needsReview"] = suggestion.needsReview;
        output["allowsDestination"] = suggestion.allowsDestination;
        output["issuer"] = {{"key", optionalText(issuer.key)},
                            {"label", optionalText(issuer.label)},
                            {"note", optionalText(issuer.note)}};
        output["labelledDates"] = document_workflow::InvoiceDateEvidence::dates(content.text);
        output["layoutDates"] = document_workflow::InvoiceLayoutDates::dates(content.text, issuer.key);
        output["creditIndicator"] = optionalText(document_workflow::InvoiceDocumentKind::creditIndicator(content.text));
        output["usedOCR"] = content.usedOCR;
        output["complete"] = content.complete;
        std::cout << support::encodeJson(output) << '\n';
        return 0;
    } catch (const support::Error& error) {
        return fail(error.description());
    }
}

}  // namespace vzdev
