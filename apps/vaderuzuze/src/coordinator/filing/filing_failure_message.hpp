#pragma once
// The German sentence a user sees for an error of filing, renaming,
// compression or import, behind the caller's own prefix, and for a failure
// text the filing engine stored in its journal. The English text of an
// error or journal entry is never shown.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace vaderuzuze {

// What the answer to a filing that stopped says before the sentence of
// what stopped it.
inline constexpr std::string_view kFilingFailurePrefix = "Ablage nicht abgeschlossen: ";

// A German message that travels through an error path: code 1 of this
// domain, the message as its description, passed through by describe().
inline constexpr std::string_view kFilingMessageDomain = "Vaderuzuze.Filing";
support::Error filingMessageError(std::string message);

struct FilingFailureMessage {
    FilingFailureMessage() = delete;

    // Never empty; anything unknown gets the generic sentence.
    static std::string describe(const std::exception_ptr& error);
    static std::string describe(const std::exception& error);

    // Said after what an action did, where the library's reload after it
    // failed: " Die Bibliothek ließ sich danach nicht neu laden", with the
    // database's fault where it was one. The action's own line stays,
    // never turned into one that it failed.
    static std::string reloadFailed(const std::exception_ptr& error);

    // None for an absent or empty text.
    static std::optional<std::string> journalFailure(const std::optional<std::string>& failure);

    // For an error of the library's own database: " (…)" with the reason
    // its sentence names (database_failure_sentence.hpp), or empty where
    // it names none. None for any other error.
    static std::optional<std::string> libraryDatabaseReason(const std::exception_ptr& error);
};

}  // namespace vaderuzuze
