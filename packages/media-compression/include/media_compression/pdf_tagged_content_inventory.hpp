#pragma once
// The canonical event list of a page's content, or of one form XObject's:
// marked-content sections with their properties, XObjects drawn (and their
// optional-content membership when asked), each form's structure-parent
// key, digests of the text shown, and graphics operators with operands
// rounded to three decimals. Two lists made in one run are equal when the
// content is the same, however the streams are compressed, the objects
// numbered or the property-list resources named. Whatever cannot be listed
// completely within the budgets gives no list at all, never a partial one.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_cancellation_context.hpp"
#include "media_compression/pdf_content_operator_scanner.hpp"
#include "media_compression/pdf_content_stream.hpp"
#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

// The context of one inventory: the operator handlers record into it.
class TaggedContentScannerState {
public:
    // Thrown by the recorders and renderers and caught by the handler that
    // called them, which then makes the state invalid: a failure never
    // leaves the state.
    enum class Failure {
        limit,    // a budget, or a dictionary that contains itself
        unknown,  // a value that has no canonical text
    };

    static constexpr std::size_t kMaximumEvents = 4096;
    static constexpr std::int64_t kMaximumEventBytes = 262'144;
    static constexpr std::int64_t kMaximumNodes = 4096;
    static constexpr std::int64_t kMaximumDepth = 32;
    static constexpr std::size_t kMaximumGeneralOperands = 31;
    static constexpr std::int64_t kEncodedLimit = 67'108'864;
    static constexpr std::int64_t kMaximumDecodedBytes = 268'435'456;
    static constexpr std::int64_t kMaximumTokens = 250'000;

    TaggedContentScannerState(const PDFContentOperatorTable& table, bool includeOptionalContent,
                              std::map<std::uintptr_t, std::int64_t> optionalContentGroups,
                              PDFCompressionCancellationContext cancellation);

    // Scans one stream with `resources` on top of the stacks; false (and
    // the state invalid for good) when anything in it fails or a section it
    // opened is still open at its end.
    bool scan(const PDFContentStream& contentStream, const pdfmodel::PdfObj& resources, std::int64_t formDepth);

    // The handlers' operations. Those that return nothing make the state
    // invalid themselves when they fail.
    void begin(const std::string& tag, const std::optional<pdfmodel::PdfObj>& properties);
    void end();
    void inspectXObject(const std::string& name);
    void recordText(const std::string& rawBytes);
    void recordTextArray(const pdfmodel::PdfObj& array);
    void recordNumbers(PDFContentOperatorScanner& scanner, std::size_t count, const std::string& name);
    void recordNumbers(PDFContentOperatorScanner& scanner, std::size_t count, const std::string& name,
                       double skippingDefault);
    void recordOperands(PDFContentOperatorScanner& scanner, const std::string& name);
    void recordInlineImageEnd();
    // Records under the budgets; throws Failure::limit past them.
    void record(std::string event);
    // Makes the state invalid for good.
    void invalidate() { isValid = false; }

    // Each part decoded by the bounded copy, counted against the inventory's
    // budgets and digested; the digest text, or absent when a part is
    // refused. The decoded parts are handed over for the scan.
    std::optional<std::string> consumeStreamBytes(const PDFContentStream& contentStream,
                                                  std::vector<std::string>& decodedParts);

    // The canonical renderers; they throw Failure.
    std::string canonicalProperties(const pdfmodel::PdfObj& properties, std::int64_t depth);
    std::string propertyValue(const pdfmodel::PdfObj& value, std::int64_t depth);
    std::string propertyDictionary(const pdfmodel::PdfObj& dictionary, std::int64_t depth);

    const PDFContentOperatorTable& table;
    bool includeOptionalContent;
    std::map<std::uintptr_t, std::int64_t> optionalContentGroups;
    std::vector<std::string> events;
    bool isValid = true;
    std::int64_t markedContentDepth = 0;
    std::int64_t bytes = 0;
    std::int64_t nodes = 0;
    std::int64_t formDepth = 0;
    std::vector<const PDFContentStream*> contentStreams;
    std::vector<std::string> contentStreamDigests;
    std::vector<pdfmodel::PdfObj> resourceDictionaries;
    std::set<std::uintptr_t> activeForms;
    std::set<std::uintptr_t> activeDictionaries;
    std::int64_t decodedContentBytes = 0;
    std::int64_t contentTokens = 0;
    PDFCompressionCancellationContext cancellation;

private:
    // The shared start of both renderers: cancellation, node and depth.
    void countNode(std::int64_t depth);
    std::string dictionaryValue(const pdfmodel::PdfObj& dictionary, std::int64_t depth);
};

namespace PDFTaggedGraphicsCallbacks {
// The handlers of all 72 operators the inventory records or drops.
PDFContentOperatorTable makeOperatorTable();
}  // namespace PDFTaggedGraphicsCallbacks

namespace PDFTaggedContentInventory {

// The events of a page (a page dictionary of an open document), or absent.
std::optional<std::vector<std::string>> inspect(const pdfmodel::PdfObj& page, bool includeOptionalContent,
                                                const PDFCompressionCancellationContext& cancellation);

// The events of a form stream (an annotation's appearance) drawn on `page`,
// or absent. Optional content groups have no canonical text here.
std::optional<std::vector<std::string>> canonicalFormEvents(const pdfmodel::PdfObj& stream,
                                                            const pdfmodel::PdfObj& page,
                                                            const PDFCompressionCancellationContext& cancellation);

// Each dictionary of the catalog's /OCProperties /OCGs array, by identity,
// to its last position in the array.
std::map<std::uintptr_t, std::int64_t> optionalContentGroups(const pdfmodel::PdfObj& catalog);

// A number as the events write it: rounded to three decimals, halves away
// from zero, negative zero made zero.
std::string numberText(double value);

}  // namespace PDFTaggedContentInventory
}  // namespace media_compression
