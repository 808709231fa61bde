/*
 * Makes the name proposal for one PDF and prints it as one JSON object together with the evidence
 * behind it. The file is read once, and the same text goes to the proposal, the issuer search,
 * both date searches and the credit check. The issuer must be found before the layout dates,
 * because its key is an input to them. A support::Error from any of these steps ends the command
 * with its message and without JSON.
 */
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "pdf_arguments.hpp"
#include "document_workflow/invoice_dates.hpp"
#include "document_workflow/invoice_document_kind.hpp"
#include "document_workflow/invoice_intake.hpp"
#include "document_workflow/invoice_issuer.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "support/error.hpp"
#include "support/file_url.hpp"
#include "support/json.hpp"

namespace vzdev {

namespace {

// A missing value becomes null, so the member is in the output either way.
support::Json optionalText(const std::optional<std::string>& text) {
    return text ? support::Json(*text) : support::Json(nullptr);
}

}  // namespace

// Reads the PDF as the inbox does (no OCR unless asked for) and shows the
// name proposal with the facts it was made from.
int suggestCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage = "usage: vzdev suggest FILE [--ocr-pages N]";
    auto parsed = parsePDFArguments(arguments, usage);
    if (!parsed) return 1;
    const std::string& file = parsed->file;
    const int ocrPages = parsed->ocrPages;
    try {
        const auto url = pathArgument(file);
        const auto content = document_workflow::PDFTextReader::read(url, ocrPages);
        // Only the last path component goes in, so the folder the file lies in has no part in the
        // proposal.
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
