/*
 * Ties a file's fingerprint and text to one observed stamp, then turns them into the item's name,
 * reason and state. The stamp is compared before hashing and again after the text is read, so a
 * change in between ends in an exception instead of a mixed reading. The proposal step takes the
 * finished reading and lets the profile match work on the result last.
 */
#include "coordinator/reading/document_reading.hpp"

#include <string>
#include <utility>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/reading/document_size_limit.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "document_workflow/invoice_intake.hpp"
#include "file_renaming/rename_failure.hpp"

namespace vaderuzuze {
namespace {

// The file as it is now, when it still shows the observed stamp.
ObservedPDF proveUnchanged(const ObservedPDF& observed) {
    ObservedPDF current = InboxInventory::current(observed.url);
    if (current.stamp != observed.stamp)
        throw file_renaming::RenameFailure(file_renaming::RenameFailure::Kind::sourceChanged);
    return current;
}

}  // namespace

DocumentReading readUnchangedDocument(const ObservedPDF& observed,
                                      const document_workflow::TextRecognizerFactory& recognizers,
                                      const std::function<void()>& afterFingerprint,
                                      int maximumOCRPages) {
    // The stamp is compared first, so a file that changed and also grew too large is reported as
    // changed.
    refuseOversizedDocument(proveUnchanged(observed).byteCount);
    DocumentReading reading;
    reading.fingerprint = captureDocumentFingerprint(observed.url);
    if (afterFingerprint) afterFingerprint();
    document_workflow::PDFTextReader::Options options;
    options.makeRecognizer = recognizers;
    reading.content = document_workflow::PDFTextReader::read(observed.url, maximumOCRPages, options);
    // Called only for its throw: a change during hashing, the hook or reading discards the whole
    // reading.
    proveUnchanged(observed);
    return reading;
}

void proposeFromReading(document_library::LibraryItem& item, DocumentReading reading,
                        const std::vector<document_library::FilingProfile>& profiles) {
    using document_library::LibraryItemState;
    const auto& content = reading.content;
    const std::string fileName = item.sourceURL.lastPathComponent();
    const auto suggestion = document_workflow::InvoiceIntake::suggest(fileName, content.text, {});
    // Moves the fingerprint alone; `content` still refers to the intact text used below.
    item.fingerprint = std::move(reading.fingerprint);
    item.proposedName = suggestion.name;
    item.reason = suggestion.reason;
    if (!content.complete) item.reason += scan_texts::kIncompleteTextSuffix;
    // Incomplete text forces review even when the suggestion itself needs none.
    item.state = suggestion.needsReview || !content.complete ? LibraryItemState::review : LibraryItemState::ready;
    InboxCoordinator::attachProfile(item, content.text, content.complete, profiles, std::nullopt);
}

}  // namespace vaderuzuze
