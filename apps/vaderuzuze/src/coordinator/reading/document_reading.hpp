#pragma once
// Reading a document into an inbox item, shared by the scan's intake, the
// manual import and the retry: the file's fingerprint and text, proven to
// belong to one version of the file, and the proposal made from them.
#include <functional>
#include <vector>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/filing_profile.hpp"
#include "document_library/library_item.hpp"
#include "document_workflow/pdf_text_reader.hpp"
#include "document_workflow/text_recognizer.hpp"
#include "file_renaming/rename_fingerprint.hpp"

namespace vaderuzuze {

struct DocumentReading {
    file_renaming::RenameFingerprint fingerprint;
    document_workflow::PDFTextContent content;
};

// Blocking. The fingerprint, then the text of the file, with the file's
// stamp proven equal to the observed one before and after: throws
// RenameFailure sourceChanged when the file changed meanwhile,
// DocumentReadingError tooLarge, before hashing, for a file above the size
// limit, and what hashing or reading throws. `afterFingerprint` runs
// between hashing and reading. Thin pages go to OCR only within
// `maximumOCRPages`; the intake of new files reads the text layer alone.
DocumentReading readUnchangedDocument(const ObservedPDF& observed,
                                      const document_workflow::TextRecognizerFactory& recognizers,
                                      const std::function<void()>& afterFingerprint = {},
                                      int maximumOCRPages = 0);

// The item's fingerprint, proposed name, reason and state from a reading
// (review when the suggestion wants it or the text is incomplete), with a
// matching profile's proposal attached. Never throws beyond allocation.
void proposeFromReading(document_library::LibraryItem& item, DocumentReading reading,
                        const std::vector<document_library::FilingProfile>& profiles);

}  // namespace vaderuzuze
