/*
 * Converts PDFCandidateRejection values to text and back through one table, which also supplies
 * the list of all cases, so names and list stay in step.
 */
#include "media_compression/pdf_candidate_rejection.hpp"

#include "support/json.hpp"

namespace media_compression {

namespace {
using R = PDFCandidateRejection;
// A new enumerator needs a row here and a larger array size wherever the count is written out.
constexpr support::EnumCase<R> kRejectionCases[] = {
    {R::invalidPDF, "invalidPDF"},
    {R::pageCount, "pageCount"},
    {R::mediaBox, "mediaBox"},
    {R::cropBox, "cropBox"},
    {R::rotation, "rotation"},
    {R::userUnit, "userUnit"},
    {R::links, "links"},
    {R::annotations, "annotations"},
    {R::outlines, "outlines"},
    {R::taggedStructure, "taggedStructure"},
    {R::catalogSemantics, "catalogSemantics"},
    {R::pageSemantics, "pageSemantics"},
    {R::namedDestinations, "namedDestinations"},
    {R::blankPage, "blankPage"},
    {R::sampledText, "sampledText"},
    {R::sampledVisual, "sampledVisual"},
    {R::fullText, "fullText"},
    {R::fullVisual, "fullVisual"},
    {R::imageStreams, "imageStreams"},
    {R::workBudget, "workBudget"},
};
}  // namespace

// Copies the values in table order. The loop runs over the array's 20 slots, not the table's rows:
// a shorter table would be read past its end, and extra rows would be left out silently.
const std::array<PDFCandidateRejection, 20> kPDFCandidateRejectionAllCases = [] {
    std::array<PDFCandidateRejection, 20> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = kRejectionCases[i].value;
    return all;
}();

std::string_view rawValue(PDFCandidateRejection rejection) { return support::rawValue(rejection, kRejectionCases); }

std::optional<PDFCandidateRejection> pdfCandidateRejectionFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kRejectionCases);
}

}  // namespace media_compression
