// The intake of a settled file. Its stamp is proven before and after the
// fingerprint and the text are taken, so a file that changes meanwhile is
// never stored with the fingerprint or text of another version.
#include <exception>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/inbox_inventory.hpp"
#include "coordinator/error_text.hpp"
#include "coordinator/scan_texts.hpp"
#include "document_workflow/invoice_intake.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "file_renaming/rename_failure.hpp"
#include "file_renaming/rename_fingerprint.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;
using file_renaming::RenameFailure;

void proveUnchanged(const ObservedPDF& file) {
    if (InboxInventory::current(file.url).stamp != file.stamp)
        throw RenameFailure(RenameFailure::Kind::sourceChanged);
}

}  // namespace

InboxCoordinator::LibraryItem InboxCoordinator::takeInSettledFile(
    const ObservedPDF& file, const LibraryRoot& folder, std::optional<support::UUID> existingID,
    const std::vector<FilingProfile>& profiles, const std::vector<LibraryItem>& items,
    const std::vector<LibraryRoot>& roots, const std::vector<support::FileURL>& discoveryRoots,
    const document_workflow::TextRecognizerFactory& recognizers, const std::function<void()>& afterFingerprint) {
    const std::string fileName = file.url.lastPathComponent();
    LibraryItem item(existingID.value_or(support::UUID::random()), folder.id, file.url, file.stamp,
                     std::nullopt, fileName, std::nullopt, "", LibraryItemState::waiting);
    try {
        proveUnchanged(file);
        auto fingerprint = file_renaming::RenameFingerprint::capture(file.url);
        if (afterFingerprint) afterFingerprint();
        // The text layer only: OCR runs on request, never on the way in.
        document_workflow::PDFTextReader::Options options;
        options.makeRecognizer = recognizers;
        const auto content = document_workflow::PDFTextReader::read(file.url, 0, options);
        proveUnchanged(file);

        const auto suggestion = document_workflow::InvoiceIntake::suggest(fileName, content.text, {});
        item.fingerprint = std::move(fingerprint);
        item.proposedName = suggestion.name;
        item.reason = suggestion.reason;
        if (!content.complete) item.reason += scan_texts::kIncompleteTextSuffix;
        item.state = !suggestion.needsReview && content.complete ? LibraryItemState::ready
                                                                 : LibraryItemState::review;
        attachProfile(item, content.text, content.complete, profiles, std::nullopt);
    } catch (...) {
        item = LibraryItem(item.id, folder.id, file.url, file.stamp, std::nullopt, fileName, std::nullopt,
                           scan_texts::kNotReadPrefix + localizedDescription(std::current_exception()),
                           LibraryItemState::waiting);
    }
    // Attaches nothing to an item that could not be read (no fingerprint).
    attachArchiveDestination(item, items, roots, discoveryRoots);
    return item;
}

}  // namespace vaderuzuze
