// The canonical text of one object of a PDF, or of every indirect object,
// as the structural comparison sees it; one object per line:
// "NUM GEN: TEXT", or "NUM GEN: limit (CONTEXT)" / "NUM GEN: unknown".
// With --all the document-level texts follow, one per line: "catalog: ",
// "info: ", "page I: ", "annotation I.J: ", "outline: " (one line per
// item), each TEXT or the failure as above ("failed (DESCRIPTION)" for a
// failure of another inventory).
#include <charconv>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>

#include "commands.hpp"
#include "media_compression/pdf_semantic_inventory.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

namespace vzdev {
namespace {

using media_compression::SemanticPDFInventory;

std::string failureText(const SemanticPDFInventory& inventory, const SemanticPDFInventory::Failure& failure) {
    if (failure.failureCase() == SemanticPDFInventory::Failure::Case::unknown) return "unknown";
    return "limit (" + inventory.limitContext().value_or("") + ")";
}

std::string objectText(SemanticPDFInventory& inventory, const QPDFObjectHandle& handle) {
    // Each object is a top-level operation of its own, with a fresh budget.
    inventory.reset(SemanticPDFInventory::Budget::standard);
    try {
        return inventory.semanticValue(media_compression::pdfmodel::PdfObj(handle), 0);
    } catch (const SemanticPDFInventory::Failure& failure) {
        return failureText(inventory, failure);
    }
}

// Each line of a document-level operation, prefixed; a failure is one line.
void printTopLevel(SemanticPDFInventory& inventory, const std::string& prefix,
                   const std::function<std::vector<std::string>()>& operation) {
    std::vector<std::string> lines;
    try {
        lines = operation();
    } catch (const SemanticPDFInventory::Failure& failure) {
        lines = {failureText(inventory, failure)};
    } catch (const support::Error& error) {
        lines = {"failed (" + error.description() + ")"};
    }
    for (const auto& line : lines) std::cout << prefix << ": " << line << '\n';
}

void printDocumentTexts(SemanticPDFInventory& inventory, const media_compression::pdfmodel::Document& document) {
    const auto one = [](std::string text) { return std::vector<std::string>{std::move(text)}; };
    printTopLevel(inventory, "catalog", [&] { return one(inventory.catalogSemantics({})); });
    printTopLevel(inventory, "info", [&] { return one(inventory.documentInfo()); });
    for (std::size_t page = 0; page < document.pageCount(); ++page) {
        printTopLevel(inventory, "page " + std::to_string(page), [&] { return one(inventory.pageSemantics(page)); });
        std::vector<std::string> annotations;
        try {
            annotations = inventory.annotations(page, std::nullopt, std::nullopt, false);
        } catch (const SemanticPDFInventory::Failure& failure) {
            annotations = {failureText(inventory, failure)};
        } catch (const support::Error& error) {
            annotations = {"failed (" + error.description() + ")"};
        }
        for (std::size_t index = 0; index < annotations.size(); ++index)
            std::cout << "annotation " << page << '.' << index << ": " << annotations[index] << '\n';
    }
    printTopLevel(inventory, "outline", [&] { return inventory.outlines(); });
}

}  // namespace

int semanticCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage = "usage: vzdev semantic FILE OBJNUM|--all";
    if (arguments.size() != 2) return fail(usage);
    const std::string_view which(arguments[1]);
    int number = 0;
    if (which != "--all") {
        const auto [end, error] = std::from_chars(which.data(), which.data() + which.size(), number);
        if (error != std::errc() || end != which.data() + which.size() || number <= 0)
            return fail("OBJNUM must be a positive object number");
    }
    const auto document = media_compression::pdfmodel::Document::open(pathArgument(arguments[0]).path());
    if (!document) return fail("the file cannot be read as a PDF");
    SemanticPDFInventory inventory(*document, media_compression::PDFCompressionCancellationContext::disabled());
    try {
        if (which != "--all") {
            QPDFObjectHandle handle = document->qpdf().getObjectByID(number, 0);
            if (handle.isNull()) return fail("no such object");
            std::cout << objectText(inventory, handle) << '\n';
        } else {
            for (const auto& handle : document->qpdf().getAllObjects())
                std::cout << handle.getObjectID() << ' ' << handle.getGeneration() << ": "
                          << objectText(inventory, handle) << '\n';
            printDocumentTexts(inventory, *document);
        }
    } catch (const std::exception& error) {
        return fail(std::string("the objects cannot be read: ") + error.what());
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}

}  // namespace vzdev
