#pragma once
// Writing a copy step's staged file, and taking it back when the step fails
// before the journal records it.
#include <string>

#include "document_filing/filing_records.hpp"
#include "support/file_url.hpp"

namespace document_filing {

// A prepared copy, never published, none of whose files stands anywhere:
// neither its staged copy (nor that copy in its cleanup quarantine) nor
// anything at its destination, in the very folder it was prepared into.
// A prepared record
// that the library reported failed may have landed all the same (its
// commit stood, the sync after it failed) while the staged copy went with
// the failure; the copy is then made again. Any doubt answers no.
bool preparedCopyLost(const FilingStep& step);

// Copies `source` into a new entry at `staged`, created exclusively, and
// syncs the new file. An entry that appears there in the meantime is never
// written to or removed: the copy fails with
// FilingError::destinationAlreadyExists(staged). Any other failure, a failed
// sync included, removes only the file this call created. Returns the new
// file's identity.
std::string copyToNewStagedFile(const support::FileURL& source, const support::FileURL& staged);

// Removes the staged file only while its entry is still the one created
// (same identity); failures are ignored.
void removeStagedFileIfUnchanged(const support::FileURL& staged, const std::string& identity) noexcept;
// The same for the entry `name` of an open folder.
void removeIfStillNamed(int folder, const std::string& name, const std::string& identity) noexcept;

}  // namespace document_filing
