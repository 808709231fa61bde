/*
 * Describes what a page or form draws from: its content streams in order and the resources its
 * names refer to. forPage() and forForm() build the part list, where a missing list means unusable
 * content and an empty one means nothing to draw. resource() searches the stream's own resources
 * and then those of its parents, which must outlive it.
 */
#include "media_compression/pdf_content_stream.hpp"

#include <utility>

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;

std::optional<std::vector<PdfObj>> pageParts(const PdfObj& page) {
    const auto contents = page.get("Contents");
    if (!contents) return std::vector<PdfObj>{};
    switch (contents->type().value_or(PdfType::other)) {
    case PdfType::null:
        return std::vector<PdfObj>{};
    case PdfType::stream:
        return std::vector<PdfObj>{*contents};
    case PdfType::array: {
        const auto count = contents->arraySize();
        if (!count) return std::nullopt;
        std::vector<PdfObj> parts;
        parts.reserve(*count);
        for (std::size_t index = 0; index < *count; ++index) {
            auto part = contents->at(index);
            // One bad element refuses the whole array, since leaving a part out could change what
            // the later parts mean.
            if (!part || !part->is(PdfType::stream)) return std::nullopt;
            parts.push_back(std::move(*part));
        }
        return parts;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

PDFContentStream::PDFContentStream(std::optional<std::vector<PdfObj>> parts, PdfObj resources,
                                   const PDFContentStream* parent)
    : parts_(std::move(parts)), resources_(std::move(resources)), parent_(parent) {}

PDFContentStream PDFContentStream::forPage(const PdfObj& page, PdfObj resources) {
    return PDFContentStream(pageParts(page), std::move(resources), nullptr);
}

PDFContentStream PDFContentStream::forForm(const PdfObj& form, PdfObj resources, const PDFContentStream* parent) {
    std::optional<std::vector<PdfObj>> parts;
    // Anything but a stream leaves the list unset, so a scan of this form fails.
    if (form.is(PdfType::stream)) parts = std::vector<PdfObj>{form};
    return PDFContentStream(std::move(parts), std::move(resources), parent);
}

std::optional<PdfObj> PDFContentStream::resource(std::string_view category, std::string_view name) const {
    for (const PDFContentStream* stream = this; stream != nullptr; stream = stream->parent_) {
        const auto entries = stream->resources_.get(category);
        if (!entries || !entries->is(PdfType::dictionary)) continue;
        // The nearest definition wins; a category that lacks the name also passes the search on to
        // the parent.
        if (auto found = entries->get(name)) return found;
    }
    return std::nullopt;
}

}  // namespace media_compression
