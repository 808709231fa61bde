#include "coordinator/filing/database_failure_sentence.hpp"

#include <cerrno>

#include "support/error.hpp"
#include "support/error_descriptions.hpp"
#include "support/sqlite.hpp"

namespace vaderuzuze {
namespace {

using support::SQLiteAccess;
using support::SQLiteFailureKind;

// What the user can do about it, by the kind of reason.
enum class Remedy { space, rights, wait, restore, bringBack, byAccess };

struct Reason {
    std::string text;  // without brackets; empty where none is named
    Remedy remedy;
};

Reason systemReason(int errnoValue) {
    switch (errnoValue) {
    case ENOSPC:
    case EDQUOT: return {support::errnoDescription(errnoValue), Remedy::space};
    case EROFS:
    case EACCES:
    case EPERM: return {support::errnoDescription(errnoValue), Remedy::rights};
    default: return {support::errnoDescription(errnoValue), Remedy::byAccess};
    }
}

// The system's own error where the database layer kept it; else SQLite's
// kind of failure, in the system's words where it has them.
Reason reasonOf(const support::Error& error, SQLiteAccess access) {
    if (const support::Error* system = error.underlying();
        system != nullptr && system->domain() == support::kPOSIXErrorDomain)
        return systemReason(system->code());
    switch (support::failureKindOf(error.code())) {
    case SQLiteFailureKind::full: return systemReason(ENOSPC);
    case SQLiteFailureKind::io: return systemReason(EIO);
    case SQLiteFailureKind::permission: return systemReason(EACCES);
    case SQLiteFailureKind::noMemory: return systemReason(ENOMEM);
    case SQLiteFailureKind::readOnly: return {"sie ist schreibgesch\u00FCtzt", Remedy::rights};
    // Not read-only: the open file is no longer the one at its path, and
    // SQLite writes nothing a restart would not find.
    case SQLiteFailureKind::moved:
        return {"ihre Datei wurde gel\u00F6scht oder verschoben, w\u00E4hrend das Programm lief", Remedy::bringBack};
    case SQLiteFailureKind::busy: return {"sie ist gerade von einem anderen Zugriff gesperrt", Remedy::wait};
    case SQLiteFailureKind::damaged: return {"sie ist besch\u00E4digt", Remedy::restore};
    case SQLiteFailureKind::cannotOpen:
        // Said by the verb where the opening failed.
        if (access == SQLiteAccess::open) return {"", Remedy::byAccess};
        return {"eine ihrer Dateien lie\u00DF sich nicht \u00F6ffnen", Remedy::byAccess};
    case SQLiteFailureKind::other: break;
    }
    return {"", Remedy::byAccess};
}

// A copy of the layer's error in the plain error type keeps its code only:
// the code's word, else a write, the most of what the library does.
SQLiteAccess accessOf(const support::Error& error) {
    if (const auto* own = dynamic_cast<const support::SQLiteError*>(&error)) return own->access();
    return support::accessNamedBy(error.code()).value_or(SQLiteAccess::write);
}

// The sentence in its two parts: what failed with the reason, and what to
// do before anything is tried again; whether trying again is all that is
// left to say after it.
struct Words {
    std::string failure;
    std::string firstDo;
    bool thenRetry = true;
};

Words wordsOf(const support::Error& error, ProgramDatabase database) {
    const bool library = database == ProgramDatabase::library;
    const std::string subject = library ? "Die Datenbank der Bibliothek" : "Die Datenbank der Gmail-Importe";
    // Where to look: the library's disk; the ledger's lies beside it.
    const std::string place = library ? " der Bibliothek" : "";
    const SQLiteAccess access = accessOf(error);
    const Reason reason = reasonOf(error, access);
    const char* verb = access == SQLiteAccess::open   ? "\u00F6ffnen"
                       : access == SQLiteAccess::read ? "lesen"
                                                      : "schreiben";
    Words words;
    words.failure =
        subject + " lie\u00DF sich nicht " + verb + (reason.text.empty() ? "" : " (" + reason.text + ")");
    switch (reason.remedy) {
    case Remedy::wait: words.firstDo = "einen Moment warten"; break;
    case Remedy::rights: words.firstDo = "die Zugriffsrechte und den Datentr\u00E4ger" + place + " pr\u00FCfen"; break;
    case Remedy::restore:
        words.firstDo =
            "den Datentr\u00E4ger" + place + " pr\u00FCfen und die Datenbank aus einer Sicherung wiederherstellen";
        words.thenRetry = false;
        break;
    case Remedy::bringBack:
        words.firstDo = "ihren Ordner wieder an seinen Platz bringen (etwa aus dem Papierkorb) oder das Programm neu "
                        "starten";
        words.thenRetry = false;
        break;
    case Remedy::space:
    case Remedy::byAccess:
        if (reason.remedy == Remedy::space || access == SQLiteAccess::write)
            words.firstDo = "Speicherplatz und Datentr\u00E4ger" + place + " pr\u00FCfen";
        else if (access == SQLiteAccess::read)
            words.firstDo = "den Datentr\u00E4ger" + place + " pr\u00FCfen";
        else
            words.firstDo = "Ordner und Datentr\u00E4ger" + place + " pr\u00FCfen";
        break;
    }
    return words;
}

std::string sentence(const support::Error& error, ProgramDatabase database) {
    const Words words = wordsOf(error, database);
    return words.failure + ". Bitte " + words.firstDo + (words.thenRetry ? " und erneut versuchen." : ".");
}

const support::Error* databaseError(const std::exception& error) {
    const auto* own = dynamic_cast<const support::Error*>(&error);
    return own != nullptr && own->domain() == support::kSQLiteDomain ? own : nullptr;
}

// The database's error that `error` holds, alive as long as `error` is;
// none for any other.
const support::Error* databaseError(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return databaseError(thrown);
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> databaseFailureSentence(const std::exception& error, ProgramDatabase database) {
    if (const support::Error* failure = databaseError(error)) return sentence(*failure, database);
    return std::nullopt;
}

std::optional<std::string> databaseFailureSentence(const std::exception_ptr& error, ProgramDatabase database) {
    if (const support::Error* failure = databaseError(error)) return sentence(*failure, database);
    return std::nullopt;
}

std::optional<std::string> databaseFailureThen(const std::exception_ptr& error, std::string_view then) {
    const support::Error* failure = databaseError(error);
    if (failure == nullptr) return std::nullopt;
    const Words words = wordsOf(*failure, ProgramDatabase::library);
    return words.failure + ". Bitte " + words.firstDo + " und danach " + std::string(then) + ".";
}

std::exception_ptr storedDatabaseFailure(std::string_view text) {
    const std::optional<int> code = support::resultCodeOfMessage(text);
    if (!code) return nullptr;
    // Stored by a journal's write, as the journal is written.
    return std::make_exception_ptr(support::SQLiteError(*code, std::string(text), SQLiteAccess::write));
}

std::optional<std::string> databaseFailureReason(const std::exception_ptr& error) {
    const support::Error* failure = databaseError(error);
    if (failure == nullptr) return std::nullopt;
    const Reason reason = reasonOf(*failure, accessOf(*failure));
    return reason.text.empty() ? std::string() : " (" + reason.text + ")";
}

}  // namespace vaderuzuze
