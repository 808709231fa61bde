// The bounded copy of one stream object of a PDF to standard output, under
// the engine's limits for streams; its format on standard error.
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <string_view>

#include <qpdf/QPDF.hh>

#include "commands.hpp"
#include "media_compression/pdf_bounded_stream_data.hpp"
#include "media_compression/pdfmodel/pdf_document.hpp"

namespace vzdev {
namespace {

// The engine's limits for a stream, unless the options name others.
constexpr std::int64_t kEncodedLimit = std::int64_t{64} << 20;
// Shifting by 20 counts in MiB: 128 << 20 is 134217728 bytes.
constexpr std::int64_t kDecodedLimit = std::int64_t{128} << 20;

const char* formatName(media_compression::PDFDataFormat format) {
    switch (format) {
    case media_compression::PDFDataFormat::raw: return "raw";
    case media_compression::PDFDataFormat::jpegEncoded: return "jpegEncoded";
    case media_compression::PDFDataFormat::jpeg2000: return "jpeg2000";
    }
    // Reached only by a value that no case names; having no default label lets the compiler warn
    // when an enumerator is added.
    return "raw";
}

}  // namespace

int streamCommand(std::span<char* const> arguments) {
    constexpr std::string_view usage =
        "usage: vzdev stream FILE OBJNUM [--encoded-limit BYTES] [--decoded-limit BYTES]";
    // Options come in pairs, so the count including FILE and OBJNUM is even: 4 passes, 5 is
    // refused. This keeps arguments[index + 1] below within bounds.
    if (arguments.size() < 2 || arguments.size() % 2 != 0) return fail(usage);
    std::int64_t number = 0;
    // The upper bound must hold before the cast to int for qpdf below: 2147483648 is refused here
    // instead of changing its value there.
    if (!wholeNumber(arguments[1], number) || number <= 0 || number > std::numeric_limits<int>::max())
        return fail("OBJNUM must be a positive object number");
    std::int64_t encodedLimit = kEncodedLimit;
    std::int64_t decodedLimit = kDecodedLimit;
    for (std::size_t index = 2; index < arguments.size(); index += 2) {
        const std::string_view option(arguments[index]);
        // An unknown name binds to the decoded limit at first, but the check below refuses it
        // before a value is written. When an option is repeated, the last one counts.
        std::int64_t& limit = option == "--encoded-limit" ? encodedLimit : decodedLimit;
        if ((option != "--encoded-limit" && option != "--decoded-limit") || !wholeNumber(arguments[index + 1], limit))
            return fail(usage);
    }
    // Only the object model: the copy needs no pages from poppler.
    const auto document = media_compression::pdfmodel::Document::openObjects(pathArgument(arguments[0]).path());
    if (!document) return fail("the file cannot be read as a PDF");
    media_compression::pdfmodel::PdfObj stream;
    try {
        stream = media_compression::pdfmodel::PdfObj(document->qpdf().getObjectByID(static_cast<int>(number), 0));
    } catch (const std::exception&) {
        return fail("the object cannot be read");
    }
    const auto copied = media_compression::PDFBoundedStreamData::copy(stream, encodedLimit, decodedLimit);
    if (!copied) return fail("the stream is refused by the bounded copy (no stream, or over a limit)");
    std::cout.write(copied->data.data(), static_cast<std::streamsize>(copied->data.size()));
    // Flushed before the state is tested, so that a failure to write buffered bytes, as on a full
    // disk, reaches the exit code.
    std::cout.flush();
    std::cerr << "format: " << formatName(copied->format) << '\n';
    return std::cout ? 0 : 1;
}

}  // namespace vzdev
