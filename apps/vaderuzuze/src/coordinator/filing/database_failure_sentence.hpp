#pragma once
// The German sentence for a failure of one of the program's databases,
// wherever the window shows one: what could not be done with it (opened,
// read, written), the reason in brackets (the system's own error where
// there is one, else SQLite's kind of failure: full, locked, damaged,
// read-only) and what to do. SQLite's English message never shows.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vaderuzuze {

enum class ProgramDatabase {
    // The document library, which every screen reads.
    library,
    // The Gmail intake's ledger of imported attachments.
    mailImports,
};

// None for an error that is not a database's (not of the SQLite domain).
std::optional<std::string> databaseFailureSentence(const std::exception& error,
                                                   ProgramDatabase database = ProgramDatabase::library);
std::optional<std::string> databaseFailureSentence(const std::exception_ptr& error,
                                                   ProgramDatabase database = ProgramDatabase::library);

// Only the reason as the sentence gives it: " (…)", or empty where it
// names none. None for an error that is not a database's.
std::optional<std::string> databaseFailureReason(const std::exception_ptr& error);

// The library's sentence for a line that goes on with its own way out
// once the cause is seen to: what failed, then "Bitte …" what to do first
// "und danach " `then` "." (a trying again of its own left out). None for
// an error that is not a database's.
std::optional<std::string> databaseFailureThen(const std::exception_ptr& error, std::string_view then);

// The library's failure a journal stored as SQLite's own English message
// ("database or disk is full", "disk I/O error"), as the error of the
// journal's write it was; null for any other text.
std::exception_ptr storedDatabaseFailure(std::string_view text);

}  // namespace vaderuzuze
