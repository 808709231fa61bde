// The page validation of the compression engine over two PDFs, one page
// line per page, for checking a candidate by hand. Every page gets the
// class given on the command line (this is no analysis of the original).
#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "media_compression/pdf_compression_page_validator.hpp"
#include "media_compression/pdf_visual_similarity.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

namespace vzdev {
namespace {

using media_compression::PDFCompressionPageValidationResult;

// "1,3" as 0-based indices; absent at anything but positive numbers.
std::optional<std::vector<std::int64_t>> pageIndices(std::string_view list) {
    // Each round takes one item from the front of the list, keeping order and repeats.
    std::vector<std::int64_t> indices;
    while (!list.empty()) {
        // Without a comma find returns npos, and substr then yields the rest of the list.
        const std::string_view item = list.substr(0, list.find(','));
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), number);
        // Zero is refused because pages count from 1 here; an empty item, as in "1,,3", fails in
        // from_chars.
        if (error != std::errc() || end != item.data() + item.size() || number < 1) return std::nullopt;
        indices.push_back(number - 1);
        // Drops the item and its comma. For "1,3" the first round removes 2 characters and leaves
        // "3"; the last item has no comma, so min caps the 2 at the single character left.
        list.remove_prefix(std::min(list.size(), item.size() + 1));
    }
    // An empty list never enters the loop and is refused here.
    if (indices.empty()) return std::nullopt;
    return indices;
}

const char* verdict(PDFCompressionPageValidationResult::Kind kind) {
    switch (kind) {
    case PDFCompressionPageValidationResult::Kind::accepted: return "accepted";
    case PDFCompressionPageValidationResult::Kind::rejected: return "rejected";
    case PDFCompressionPageValidationResult::Kind::unavailable: return "unavailable";
    }
    // For a value outside the enumerators, so that the function returns a string on every path.
    return "unavailable";
}

}  // namespace

int pagecompareCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage =
        "usage: vzdev pagecompare ORIGINAL CANDIDATE [--mode M] [--class digital|scan|hybrid] [--pages 1,3]";
    if (arguments.size() < 2) return fail(usage);
    auto mode = media_compression::PDFCompressionMode::automatic;
    auto pageClass = media_compression::PDFPageClassification::digital;
    std::optional<std::vector<std::int64_t>> pages;
    // The callback answers false for an unknown name or a value it cannot read; mode and pageClass
    // change only after a successful parse.
    const bool read = readOptions(arguments.subspan(2), {}, [&](std::string_view name, const std::string& value) {
        if (name == "--mode") {
            const auto parsed = media_compression::pdfCompressionModeFromRawValue(value);
            if (parsed) mode = *parsed;
            return parsed.has_value();
        }
        if (name == "--class") {
            const auto parsed = media_compression::pdfPageClassificationFromRawValue(value);
            if (parsed) pageClass = *parsed;
            return parsed.has_value();
        }
        if (name == "--pages") {
            pages = pageIndices(value);
            return pages.has_value();
        }
        return false;
    });
    if (!read) return fail(usage);

    const auto original = media_compression::pdfmodel::Document::open(pathArgument(arguments[0]).path());
    if (!original) return fail("the original cannot be read as a PDF");
    const auto candidate = media_compression::pdfmodel::Document::open(pathArgument(arguments[1]).path());
    if (!candidate) return fail("the candidate cannot be read as a PDF");

    const auto pageCount = static_cast<std::int64_t>(original->pageCount());
    // Sized by the original's page count, which also sets the default page range below.
    std::vector<media_compression::PDFPageAnalysis> analysed(original->pageCount());
    for (std::int64_t index = 0; index < pageCount; ++index) {
        analysed[static_cast<std::size_t>(index)].pageIndex = index;
        analysed[static_cast<std::size_t>(index)].classification = pageClass;
    }
    const media_compression::PDFCompressionAnalysis analysis(
        media_compression::PDFCompressionAnalysis::currentRevision, pageCount, std::move(analysed), false, false,
        false, media_compression::PDFPreservationDecision::compressible(), std::nullopt, std::nullopt);
    if (!pages) {
        pages.emplace();
        for (std::int64_t index = 0; index < pageCount; ++index) pages->push_back(index);
    }

    // The lambda holds original by reference and hands out a bare pointer, so original must
    // outlive this source.
    media_compression::PDFCompressionOriginalPageSource references([&] { return original.get(); });
    int status = 0;
    for (const std::int64_t index : *pages) {
        // An exception is confined to its page: the remaining pages are still checked, and the
        // exit status becomes 1. A rejected verdict is an ordinary result and leaves the status as
        // it is.
        try {
            const auto result = media_compression::PDFCompressionPageValidator::validatePage(
                index, *candidate, references, mode, analysis);
            for (const auto& line : result.diagnostics) std::cout << line << ": " << verdict(result.kind) << '\n';
        } catch (const std::exception& error) {
            // Indices are 0-based inside; adding 1 gives back the number used with --pages.
            std::cout << "page " << index + 1 << ": " << error.what() << '\n';
            status = 1;
        }
    }
    // Flushed first so that a write error shows in the stream state before it decides the exit
    // status.
    std::cout.flush();
    return std::cout ? status : 1;
}

}  // namespace vzdev
