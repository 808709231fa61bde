/*
 * Builds the raw material for the journal tests: a RenameJournal whose writer replaces the file
 * atomically, fingerprints captured from real files, and entries made from paths. A test usually
 * writes a file, captures its fingerprint and puts that into an entry for the journal, so the file
 * must exist before the capture.
 */
#pragma once
// Journals and entries over real files for the renaming tests.
#include <string>
#include <string_view>

#include "file_renaming/rename_fingerprint.hpp"
#include "file_renaming/rename_journal.hpp"
#include "file_renaming/rename_journal_entry.hpp"
#include "support/date.hpp"
#include "support/file_manager.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace file_renaming::test {

inline RenameJournal jsonJournalAt(const std::string& path) {
    return RenameJournal(support::FileURL::fromPath(path),
                         [](std::string_view bytes, const support::FileURL& url) {
                             support::writeFileAtomically(url.path(), bytes);
                         });
}

inline RenameFingerprint fingerprintOf(const std::string& path) {
    return RenameFingerprint::capture(support::FileURL::fromPath(path));
}

inline RenameJournalEntry journalEntry(const std::string& source, const std::string& destination,
                                       const RenameFingerprint& fingerprint, RenameJournalState state,
                                       std::optional<support::UUID> operationID) {
    // Each call draws a fresh random id, so two entries with the same paths still differ. The date
    // is fixed, and its quarter second is exact in binary floating point.
    return RenameJournalEntry{support::UUID::random(),
                              support::FileURL::fromPath(source),
                              support::FileURL::fromPath(destination),
                              fingerprint,
                              state,
                              support::Date{700000000.25},
                              operationID};
}

}  // namespace file_renaming::test
