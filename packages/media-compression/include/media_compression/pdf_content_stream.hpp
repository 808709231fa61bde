#pragma once
// The content of a page or of a form XObject as the operator scanner reads
// it: its stream parts in order, the resources it draws from, and the
// stream it is drawn from, whose resources it falls back on.
#include <optional>
#include <string_view>
#include <vector>

#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

class PDFContentStream {
public:
    // The parts of the page's /Contents (none, one stream or an array of
    // streams) with the given resources.
    static PDFContentStream forPage(const pdfmodel::PdfObj& page, pdfmodel::PdfObj resources);
    // A form XObject's stream with the given resources, drawn from `parent`
    // (which must outlive it).
    static PDFContentStream forForm(const pdfmodel::PdfObj& form, pdfmodel::PdfObj resources,
                                    const PDFContentStream* parent);

    // The stream parts in order; absent when /Contents is neither absent,
    // null, a stream nor an array of streams.
    const std::optional<std::vector<pdfmodel::PdfObj>>& parts() const { return parts_; }
    const pdfmodel::PdfObj& resources() const { return resources_; }
    const PDFContentStream* parent() const { return parent_; }

    // The object named `name` in the resource category `category`
    // ("XObject", "Properties", ...): looked up in this stream's resources,
    // then in its parent stream's, and so on.
    std::optional<pdfmodel::PdfObj> resource(std::string_view category, std::string_view name) const;

private:
    PDFContentStream(std::optional<std::vector<pdfmodel::PdfObj>> parts, pdfmodel::PdfObj resources,
                     const PDFContentStream* parent);

    std::optional<std::vector<pdfmodel::PdfObj>> parts_;
    pdfmodel::PdfObj resources_;
    const PDFContentStream* parent_ = nullptr;
};

}  // namespace media_compression
