#include "coordinator/filing/filing_failure_message.hpp"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "coordinator/filing/database_failure_sentence.hpp"
#include "coordinator/own_names.hpp"
#include "coordinator/reading/document_size_limit.hpp"
#include "file_renaming/rename_failure.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "support/error.hpp"
#include "support/error_descriptions.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze {
namespace {

const std::string kCompressionUnavailable =
    "Komprimierung ist derzeit nicht verf\u00FCgbar. Bitte ohne Komprimierung ablegen.";
const std::string kCrossVolume =
    "Verschieben zwischen diesen Datentr\u00E4gern wird nicht unterst\u00FCtzt. Bitte eine Kopie erstellen.";
const std::string kAccessDenied =
    "Der Zugriff wurde verweigert. Bitte die Berechtigungen von Quelle und Ziel pr\u00FCfen.";
const std::string kFileUnreachable =
    "Eine ben\u00F6tigte Datei oder ein Ordner ist nicht mehr erreichbar. Bitte Quelle und Ziel pr\u00FCfen.";
const std::string kNoSpace = "Am Ziel ist nicht gen\u00FCgend Speicherplatz verf\u00FCgbar.";
const std::string kGeneric =
    "Die Ablage konnte nicht abgeschlossen werden. Bitte Quelle und Ziel pr\u00FCfen und erneut versuchen.";

std::string renameFailureSentence(int code) {
    using Kind = file_renaming::RenameFailure::Kind;
    switch (static_cast<Kind>(code)) {
    case Kind::system:
        return "Ein Dateisystemfehler verhindert die Ablage. Bitte Quelle und Ziel pr\u00FCfen.";
    case Kind::sourceChanged:
        return "Der Inhalt der PDF hat sich seit der Vorschau ge\u00E4ndert oder wird gerade "
               "ge\u00E4ndert. Bitte erneut einlesen und pr\u00FCfen.";
    case Kind::destinationExists:
        return "Die Zieldatei existiert bereits. Bitte Namen oder Zielordner \u00E4ndern.";
    case Kind::sourceMissing:
        return "Die Quelldatei ist nicht mehr erreichbar. Bitte den Speicherort pr\u00FCfen.";
    case Kind::notARegularFile:
        return "Die Quelle ist keine regul\u00E4re Datei. Bitte eine lokale PDF ausw\u00E4hlen.";
    case Kind::crossVolume:
        return kCrossVolume;
    case Kind::destinationFolderMissing:
        return "Der Zielordner ist nicht verf\u00FCgbar. Bitte einen vorhandenen Ordner w\u00E4hlen.";
    case Kind::permissionDenied:
        return kAccessDenied;
    }
    return kGeneric;
}

// 514 (invalid file name) and 642 (read-only volume) are among the codes
// that get the generic sentence.
std::string cocoaSentence(int code) {
    using support::CocoaCode;
    switch (static_cast<CocoaCode>(code)) {
    case CocoaCode::fileNoSuchFile:
    case CocoaCode::fileReadNoSuchFile:
        return kFileUnreachable;
    case CocoaCode::fileReadNoPermission:
    case CocoaCode::fileWriteNoPermission:
        return kAccessDenied;
    case CocoaCode::fileWriteOutOfSpace:
        return kNoSpace;
    default:
        return kGeneric;
    }
}

// The lower-cased sentences of file errors as the engine stores them: with
// or without the file's name after "Die Datei ", so only what follows the
// name is searched for.
std::vector<std::string> fileErrorKeys(std::initializer_list<support::CocoaCode> codes) {
    constexpr std::string_view lead = "Die Datei ";
    std::vector<std::string> keys;
    for (const support::CocoaCode code : codes) {
        std::string_view sentence = support::cocoaDescription(code);
        if (sentence.starts_with(lead)) sentence.remove_prefix(lead.size());
        keys.push_back(support::lowercased(sentence));
    }
    return keys;
}

// The lower-cased system texts of errno values, German and English: the
// catalogue of the machine that stored a text may differ from this one's.
std::vector<std::string> systemErrorKeys(std::initializer_list<int> errnoValues) {
    std::vector<std::string> keys;
    for (const int value : errnoValues) {
        keys.push_back(support::lowercased(support::errnoDescription(value)));
        if (const char* english = ::strerrordesc_np(value)) keys.push_back(support::lowercased(english));
    }
    return keys;
}

}  // namespace

support::Error filingMessageError(std::string message) {
    return support::Error(std::string(kFilingMessageDomain), 1, std::move(message));
}

// By domain and code rather than by C++ type, so that an error copied into
// the plain error type on its way still gets its sentence.
std::string FilingFailureMessage::describe(const std::exception& error) {
    const auto* bridged = dynamic_cast<const support::Error*>(&error);
    if (bridged == nullptr) return kGeneric;
    const std::string& domain = bridged->domain();
    if (domain == media_compression::kPDFCompressionProcessorErrorDomain) return kCompressionUnavailable;
    if (domain == file_renaming::kRenameFailureDomain) return renameFailureSentence(bridged->code());
    if (domain == kFilingMessageDomain) return bridged->description();
    // Its description names the size and the limit.
    if (domain == kDocumentReadingDomain) return bridged->description();
    if (domain == support::kCocoaErrorDomain) return cocoaSentence(bridged->code());
    // The library's own database, not source or destination: the files
    // are where the action left them, only its record could not be kept.
    if (std::optional<std::string> database = databaseFailureSentence(error)) return *database;
    return kGeneric;
}

std::string FilingFailureMessage::describe(const std::exception_ptr& error) {
    if (!error) return kGeneric;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return describe(thrown);
    } catch (...) {
    }
    return kGeneric;
}

std::string FilingFailureMessage::reloadFailed(const std::exception_ptr& error) {
    const std::string sentence = " Die Bibliothek lie\u00DF sich danach nicht neu laden";
    // Only the database's own fault is named: the general filing sentence
    // would speak of a filing that did not end.
    if (libraryDatabaseReason(error)) return sentence + ": " + describe(error);
    return sentence + ".";
}

std::optional<std::string> FilingFailureMessage::libraryDatabaseReason(const std::exception_ptr& error) {
    return databaseFailureReason(error);
}

std::optional<std::string> FilingFailureMessage::journalFailure(const std::optional<std::string>& failure) {
    if (!failure || failure->empty()) return std::nullopt;
    // The library refused the journal's own records: neither source nor
    // target, nor a technical fault of the filing.
    if (const std::exception_ptr library = storedDatabaseFailure(*failure)) return databaseFailureSentence(library);
    // Locale-free lower case: the keys are English engine texts.
    const std::string text = support::lowercased(*failure);
    auto contains = [&text](std::string_view key) { return text.find(key) != std::string::npos; };
    auto containsAny = [&contains](const std::vector<std::string>& keys) {
        for (const std::string& key : keys)
            if (contains(key)) return true;
        return false;
    };
    // Whole German sentences that no English engine text holds: taken
    // first, so that a file's name inside one cannot pass for a key below.
    static const std::vector<std::string> refusedFileAccess = fileErrorKeys(
        {support::CocoaCode::fileReadNoPermission, support::CocoaCode::fileWriteNoPermission});
    static const std::vector<std::string> fileOutOfSpace = fileErrorKeys({support::CocoaCode::fileWriteOutOfSpace});
    // Undo's reasons about the document's own place, before any key below
    // that their paths or system texts might hold.
    if (contains("another file stands in the document's place"))
        return "Am Platz der PDF im Eingangsordner liegt etwas anderes als die abgelegte PDF. Es bleibt unangetastet, "
               "ebenso die abgelegten Dateien. Bitte es verschieben oder umbenennen und erneut " +
               own_names::quoted(own_names::kUndo) + " w\u00E4hlen.";
    if (contains("document folder is not the folder filed from"))
        return "Der Eingangsordner ist nicht erreichbar oder nicht mehr der Ordner, aus dem abgelegt wurde. Die "
               "abgelegten Dateien bleiben unangetastet. Bitte ihn verbinden oder die PDF selbst zur\u00FCcklegen.";
    if (contains("document in its place could not be synced"))
        return "Die PDF im Eingangsordner lie\u00DF sich nicht sicher auf den Datentr\u00E4ger schreiben.";
    if (contains("document could not be written back into")) {
        if (containsAny(systemErrorKeys({ENOSPC, EDQUOT})))
            return "Im Eingangsordner ist nicht gen\u00FCgend Speicherplatz, um die PDF zur\u00FCckzulegen. Die "
                   "abgelegten Dateien bleiben unangetastet.";
        if (containsAny(systemErrorKeys({EACCES, EPERM, EROFS})))
            return "Der Eingangsordner l\u00E4sst das Zur\u00FCcklegen der PDF nicht zu. Die abgelegten Dateien "
                   "bleiben unangetastet. Bitte die Berechtigungen des Eingangsordners pr\u00FCfen.";
        return "Die PDF lie\u00DF sich nicht in den Eingangsordner zur\u00FCcklegen. Die abgelegten Dateien bleiben "
               "unangetastet.";
    }
    if (containsAny(refusedFileAccess)) return kAccessDenied;
    if (containsAny(fileOutOfSpace)) return kNoSpace;

    if (contains("move is not on the same volume") || contains("cross volume")) return kCrossVolume;
    if (contains("ghostscript") || contains("mutool") || contains("pdfcompressionprocessorerror"))
        return kCompressionUnavailable;
    // The engine stores the system's text of ENOTSUP: German where the
    // catalogue is installed, English in older records and without it.
    if (contains("operation not supported") || containsAny(systemErrorKeys({ENOTSUP})))
        return "Das Ziel unterst\u00FCtzt diese sichere Ablage nicht. Bitte einen anderen Zielordner w\u00E4hlen.";
    // A refused access or a full disk is named as one, not as a technical
    // fault.
    if (containsAny(systemErrorKeys({EACCES, EPERM}))) return kAccessDenied;
    if (containsAny(systemErrorKeys({ENOSPC, EDQUOT}))) return kNoSpace;
    // A folder gone from its place: removed, renamed or unmounted.
    if (contains("destination parent is missing") || contains("destination folder is not on the volume") ||
        containsAny(systemErrorKeys({ENOENT, ENOTDIR})))
        return kFileUnreachable;
    // A filed file that is not, or no longer, what was approved: edited
    // since, swapped for another, or (for a move) saved over by an editor
    // while it was being filed.
    if (contains("published output changed after filing"))
        return "Eine abgelegte Datei stimmt nicht mehr mit der gepr\u00FCften PDF \u00FCberein: sie wurde "
               "w\u00E4hrend oder nach der Ablage ver\u00E4ndert. Sie bleibt unangetastet.";
    if (contains("published output could not be proven to belong to this operation"))
        return "Am Ziel liegt eine Datei, die nicht aus diesem Vorgang stammt. Sie bleibt unangetastet.";
    // A copy's hidden sibling that a copy cut short (by the program's end,
    // as a rule) left behind: the step found it in its way.
    if (contains("destination already exists") && contains(".filing-staged"))
        return "Eine Kopie wurde unterbrochen, etwa weil das Programm beendet wurde, und ihre angefangene Datei "
               "liegt noch im Zielordner. Bitte den Vorgang r\u00FCckg\u00E4ngig machen.";
    // The engine's own reason where it could not go on with a step, or with
    // an operation whose steps were not all recorded, and knew of no other.
    if (contains("could not be reconciled automatically"))
        return "Die Ablage lie\u00DF sich nicht automatisch fortsetzen, weil ihre Aufzeichnungen nicht zeigen, wie "
               "weit sie gekommen war.";
    return "Technischer Fehler bei der Ablage. Bitte die Schritte im Verlauf pr\u00FCfen.";
}

}  // namespace vaderuzuze
