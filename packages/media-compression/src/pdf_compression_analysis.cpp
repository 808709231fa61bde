/*
 * Gives the result types of the PDF analysis their fixed text names and builds the analysis
 * record. Each enum has one table, read in both directions: from value to text and from text back
 * to an optional value. The constructor stores its arguments without checking them, so a caller
 * holding a raw date from a document has to pass it through validatedPDFDate first.
 */
#include "media_compression/pdf_compression_analysis.hpp"

#include <utility>

#include "support/json.hpp"

namespace media_compression {

namespace {
// Both lookups below read this table, so a new enum value needs a row here and no two rows may
// share a spelling.
constexpr support::EnumCase<PDFPageClassification> kClassificationCases[] = {
    {PDFPageClassification::digital, "digital"},
    {PDFPageClassification::scan, "scan"},
    {PDFPageClassification::hybrid, "hybrid"},
};
using Reason = PDFPreservationReason;
constexpr support::EnumCase<Reason> kReasonCases[] = {
    {Reason::digitalSignature, "digitalSignature"},
    {Reason::embeddedFiles, "embeddedFiles"},
    {Reason::interactiveFormOrScript, "interactiveFormOrScript"},
    {Reason::unverifiedAccessibilityStructure, "unverifiedAccessibilityStructure"},
    {Reason::unverifiedNavigation, "unverifiedNavigation"},
    {Reason::analysisUnsafe, "analysisUnsafe"},
    {Reason::protectedDocument, "protectedDocument"},
};

constexpr std::size_t kShortestDate = 6;   // "D:" and a year
// A complete date such as D:20240131120000+01'00' has 23 characters, which leaves some slack below
// this limit.
constexpr std::size_t kLongestDate = 32;

bool isDateCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '\'' || c == '+' ||
           c == '-' || c == ':';
}
}  // namespace

std::string_view rawValue(PDFPageClassification classification) {
    return support::rawValue(classification, kClassificationCases);
}
std::optional<PDFPageClassification> pdfPageClassificationFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kClassificationCases);
}
std::string_view rawValue(PDFPreservationReason reason) { return support::rawValue(reason, kReasonCases); }
std::optional<PDFPreservationReason> pdfPreservationReasonFromRawValue(std::string_view raw) {
    return support::enumFromRaw(raw, kReasonCases);
}

PDFCompressionAnalysis::PDFCompressionAnalysis(std::int64_t revision_, std::int64_t pageCount_,
                                               std::vector<PDFPageAnalysis> pages_, bool hasOutline_,
                                               bool hasTaggedStructure_, bool hasEmbeddedFiles_,
                                               PDFPreservationDecision preservationDecision_,
                                               std::optional<std::string> infoCreationDate_,
                                               std::optional<std::string> infoModificationDate_)
    : revision(revision_),
      pageCount(pageCount_),
      pages(std::move(pages_)),
      hasOutline(hasOutline_),
      hasTaggedStructure(hasTaggedStructure_),
      hasEmbeddedFiles(hasEmbeddedFiles_),
      preservationDecision(preservationDecision_),
      infoCreationDate(std::move(infoCreationDate_)),
      infoModificationDate(std::move(infoModificationDate_)) {}

// Checks shape, not calendar: D:2024 passes with exactly 6 characters, and so does D:20249999. The
// text comes back unchanged, or nullopt when it is absent or breaks a rule.
std::optional<std::string> PDFCompressionAnalysis::validatedPDFDate(const std::optional<std::string>& text) {
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test.
    if (!text || text->rfind("D:", 0) != 0) return std::nullopt;
    // Every allowed character is one ASCII byte, so once all are allowed
    // the byte count is the character count.
    for (char c : *text)
        if (!isDateCharacter(c)) return std::nullopt;
    if (text->size() < kShortestDate || text->size() > kLongestDate) return std::nullopt;
    return text;
}

}  // namespace media_compression
