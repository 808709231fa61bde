/*
 * Builds rename journal entries whose size, digest and date are fixed, so that a test states just
 * the name, operation ID or state it cares about.
 */
#pragma once
// Rename journal entries for the library's journal tests.
#include <optional>
#include <string>

#include "file_renaming/rename_journal_entry.hpp"
#include "support/uuid.hpp"

namespace document_library::testing {

// Default arguments are evaluated at each call, so entries get operation IDs of their own; pass
// std::nullopt for none.
inline file_renaming::RenameJournalEntry makeEntry(const std::string& name,
                                                   std::optional<support::UUID> operationID = support::UUID::random(),
                                                   file_renaming::RenameJournalState state =
                                                       file_renaming::RenameJournalState::completed) {
    return {support::UUID::random(),
            support::FileURL::fromPath("/in/" + name + ".pdf"),
            support::FileURL::fromPath("/in/" + name + " renamed.pdf"),
            {512, std::string(64, 'c'), "66305:" + std::to_string(name.size())},
            state,
            support::Date{725760000},
            operationID};
}

}  // namespace document_library::testing
