#pragma once
// The coded (JSON) forms of the renaming records. Library items and both
// rename journals store them, so keys and value types never change.
#include <string>
#include <string_view>
#include <vector>

#include "file_renaming/rename_fingerprint.hpp"
#include "file_renaming/rename_journal_entry.hpp"
#include "support/json.hpp"

namespace file_renaming {

// The raw value of a state, which is also its stored text.
std::string_view rawValue(RenameJournalState state);

support::Json jsonValue(const RenameFingerprint& fingerprint);
support::Json jsonValue(const RenameJournalEntry& entry);

// Strict decoders: a missing key (other than "operationID"), a value of the
// wrong type or an unknown state throws support::DecodingError.
RenameFingerprint decodeRenameFingerprint(const support::Json& value);
RenameJournalEntry decodeRenameJournalEntry(const support::Json& value);

// A whole journal: one compact JSON array of entries.
std::string encodeRenameJournal(const std::vector<RenameJournalEntry>& entries);
std::vector<RenameJournalEntry> decodeRenameJournal(std::string_view text);

}  // namespace file_renaming
