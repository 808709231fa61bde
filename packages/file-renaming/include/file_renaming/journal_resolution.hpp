#pragma once
// What became of an interrupted rename, decided from the file system alone.
#include <optional>

#include "file_renaming/rename_journal_entry.hpp"
#include "support/file_url.hpp"

namespace file_renaming {

// The settled form of a pending or undoPending entry; nullopt means the
// rename did not happen and the entry is to be dropped. Only `state` ever
// changes. Never fails: a file that cannot be fingerprinted counts as no
// match, a folder that cannot be listed as not listing the name.
std::optional<RenameJournalEntry> resolvedJournalEntry(const RenameJournalEntry& entry);

// Whether the URL's folder lists an entry whose name equals the URL's last
// component exactly: letter case counts, composed and decomposed forms of
// the same characters are equal. This tells, on a volume that ignores case,
// which spelling of a name actually stands on disk.
bool actualJournalNameMatches(const support::FileURL& url);

}  // namespace file_renaming
