#include "coordinator/filing/filing_refusal_message.hpp"

#include <cerrno>
#include <string_view>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/own_names.hpp"
#include "document_filing/filing_error.hpp"
#include "support/error.hpp"
#include "support/error_descriptions.hpp"

namespace vaderuzuze {
namespace {

using document_filing::FilingError;

std::string quoted(const std::optional<support::FileURL>& url) {
    return "\u201E" + (url ? url->path() : std::string()) + "\u201C";
}

// "… und erneut „Rückgängig“ wählen.", where undo still applies.
std::string thenUndo(const FilingOperationActions& next, std::string_view action) {
    if (!next.undo) return {};
    return " Bitte " + std::string(action) + " und erneut " + own_names::quoted(own_names::kUndo) + " w\u00E4hlen.";
}

bool untouched(const FiledFilesTouched& touched) {
    return touched.removed.empty() && !touched.bytesKeptAt && touched.hiddenAt.empty() && !touched.documentBackAt;
}

std::string quotedList(const std::vector<support::FileURL>& urls) {
    std::string list;
    for (std::size_t index = 0; index < urls.size(); ++index) list += (index > 0 ? ", " : "") + quoted(urls[index]);
    return list;
}

// What became of the filed files: untouched, or that the moved PDF is back
// in the inbox (unless the sentence before said so), what this undo
// removed, where it kept the bytes of one it could not let go or left one
// under its hidden name, and whether any others are left as they were.
std::string filedFilesSentence(const FiledFilesTouched& touched, bool backSaid = false) {
    if (untouched(touched)) return " Die abgelegten Dateien bleiben unangetastet.";
    std::string sentence;
    if (touched.documentBackAt && !backSaid)
        sentence += " Die PDF liegt wieder im Eingangsordner: " + quoted(touched.documentBackAt) + ".";
    if (!touched.removed.empty())
        sentence += " Bereits entfernt hat das R\u00FCckg\u00E4ngigmachen: " + quotedList(touched.removed) + ".";
    if (touched.bytesKeptAt)
        sentence += " Die abgelegte PDF liegt jetzt unter " + quoted(touched.bytesKeptAt) + ".";
    if (!touched.hiddenAt.empty())
        sentence += (touched.hiddenAt.size() == 1 ? " Eine abgelegte Datei liegt jetzt verborgen unter "
                                                  : " Abgelegte Dateien liegen jetzt verborgen unter ") +
                    quotedList(touched.hiddenAt) + ".";
    if (touched.othersLeft) sentence += " Die \u00FCbrigen abgelegten Dateien bleiben unangetastet.";
    return sentence;
}

// One sentence after another: the first ends with its full stop, whatever
// text (a system's, a stored one) closes it.
std::string followedBy(std::string first, const std::string& next) {
    if (next.empty()) return first;
    if (!first.empty() && first.back() != '.' && first.back() != '!' && first.back() != '?') first += '.';
    return first + next;
}

// Where the PDF lies that the filing moved away and that is not back in
// the inbox, after whatever the sentence says: unless it names that file
// already, where the PDF lies is said, whatever stopped the undo.
std::string withMovedDocument(std::string sentence, const FiledFilesTouched& touched) {
    if (!touched.movedDocumentAt) return sentence;
    const std::string place = quoted(touched.movedDocumentAt);
    if (sentence.find(place) != std::string::npos) return sentence;
    return followedBy(std::move(sentence), " Die abgelegte PDF liegt unter " + place + ".");
}

// Added to any other refusal: nothing where the filed files are untouched.
std::string whatUndoTouched(const FiledFilesTouched& touched) {
    return untouched(touched) ? std::string() : filedFilesSentence(touched);
}

// " (… liegt unter „…“)": the file a refusal names for the user to put
// back into the inbox, where it names one.
std::string namedFileToPutBack(const FilingError& error) {
    if (!error.destinationURL()) return {};
    const bool moved = error.namedFile() == FilingError::NamedFile::movedDocument;
    return (moved ? " (die abgelegte PDF liegt unter " : " (eine abgelegte Kopie liegt unter ") +
           quoted(error.destinationURL()) + ")";
}

// The system's refusal while undo put the document back into its folder.
std::string notWrittenBackSentence(const FilingError& error, const std::string& folder,
                                   const FilingOperationActions& next, const FiledFilesTouched& touched) {
    const support::Error* cause = error.underlying();
    const int errnoValue = cause && cause->domain() == support::kPOSIXErrorDomain ? cause->code() : 0;
    const std::string kept = filedFilesSentence(touched);
    switch (errnoValue) {
    case ENOSPC:
    case EDQUOT:
        return "Im Eingangsordner " + folder + " ist nicht gen\u00FCgend Speicherplatz, um die PDF "
               "zur\u00FCckzulegen." + kept + thenUndo(next, "dort Platz schaffen");
    case EACCES:
    case EPERM:
    case EROFS:
        return "Der Eingangsordner " + folder + " l\u00E4sst das Zur\u00FCcklegen der PDF nicht zu (keine "
               "Schreibrechte oder schreibgesch\u00FCtzt)." + kept + thenUndo(next, "Schreibrechte f\u00FCr den Ordner geben");
    default:
        return "Die PDF lie\u00DF sich nicht in den Eingangsordner " + folder + " zur\u00FCcklegen" +
               (cause ? ": " + cause->description() : std::string()) + "." + kept;
    }
}

// The document stands in its place, and its sync or its folder's failed:
// where the filing had moved it, that it is back, then what else undo did.
std::string notSyncedSentence(const FilingError& error, const std::string& folder,
                              const FilingOperationActions& next, const FiledFilesTouched& touched) {
    const support::Error* cause = error.underlying();
    const std::string why = cause ? ": " + cause->description() : std::string();
    const std::string lead =
        touched.documentBackAt
            ? "Die PDF liegt wieder im Eingangsordner unter " + quoted(touched.documentBackAt) +
                  ", lie\u00DF sich dort aber nicht sicher auf den Datentr\u00E4ger schreiben" + why + "."
            : "Die PDF im Eingangsordner " + folder + " lie\u00DF sich nicht sicher auf den Datentr\u00E4ger "
              "schreiben" + why + ".";
    return lead + filedFilesSentence(touched, true) +
           thenUndo(next, "den Datentr\u00E4ger des Eingangsordners pr\u00FCfen");
}

std::string filingErrorSentence(const FilingError& error, const FilingOperationActions& next,
                                const FiledFilesTouched& touched, RefusedAction action) {
    const std::string path = quoted(error.url());
    switch (error.errorCase()) {
    case FilingError::Case::operationNotDiscardable:
    case FilingError::Case::operationMissing:
        break;
    case FilingError::Case::destinationAlreadyExists:
        return "Am Ziel liegt bereits " + path + ". Die Datei bleibt unangetastet.";
    case FilingError::Case::destinationParentMissing:
        return "Der Ordner " + path + " existiert nicht.";
    case FilingError::Case::pathContainsSymlink:
        return "Der Pfad " + path + " f\u00FChrt \u00FCber einen symbolischen Link.";
    case FilingError::Case::sourceChanged:
        return "Die PDF " + path + " wurde ver\u00E4ndert oder liegt nicht mehr an ihrem Platz.";
    case FilingError::Case::preparedChanged:
        return "Die vorbereitete Kopie " + path + " wurde ver\u00E4ndert. Sie bleibt unangetastet.";
    case FilingError::Case::outputChanged:
        return "Die abgelegte Datei " + path + " wurde seit der Ablage ver\u00E4ndert. Sie bleibt unangetastet." +
               thenUndo(next, "sie an einen anderen Ort verschieben, wenn sie so bleiben soll,");
    case FilingError::Case::outputNotOwned:
        return "Die Datei " + path + " stammt nicht aus diesem Vorgang. Sie bleibt unangetastet." +
               thenUndo(next, "sie an einen anderen Ort verschieben oder umbenennen");
    case FilingError::Case::documentPlaceTaken:
        // A file or a folder: named, not called by a pronoun.
        return "Am Platz der PDF im Eingangsordner liegt " + path + ", nicht die abgelegte PDF. Es bleibt unangetastet" +
               (untouched(touched) ? ", ebenso die abgelegten Dateien." : "." + filedFilesSentence(touched)) +
               thenUndo(next, path + " an einen anderen Ort verschieben oder umbenennen");
    case FilingError::Case::documentFolderUnavailable:
        return "Der Eingangsordner " + path +
               " ist nicht erreichbar oder nicht mehr der Ordner, aus dem abgelegt wurde (etwa ein nicht "
               "verbundener Datentr\u00E4ger oder ein neu angelegter Ordner)." +
               filedFilesSentence(touched) +
               thenUndo(next, "den Datentr\u00E4ger verbinden oder die PDF selbst dorthin zur\u00FCcklegen" +
                                  namedFileToPutBack(error));
    case FilingError::Case::documentNotWrittenBack:
        return notWrittenBackSentence(error, path, next, touched);
    case FilingError::Case::documentNotSynced:
        return notSyncedSentence(error, path, next, touched);
    case FilingError::Case::discardRemovedOutput:
        return "Der Vorgang hat " + path + " abgelegt; die Datei wurde inzwischen entfernt." +
               (next.undo ? " Bitte " + own_names::quoted(own_names::kUndo) + " w\u00E4hlen, um den Vorgang zu beenden."
                          : std::string());
    case FilingError::Case::incompleteStep:
        if (next.discard)
            return "Ein Schritt des Vorgangs l\u00E4sst sich nicht fortsetzen. Hat er keine Datei hinterlassen, "
                   "kann der Vorgang verworfen werden.";
        if (next.undo)
            return "Ein Schritt des Vorgangs l\u00E4sst sich nicht fortsetzen. Bitte die ausgef\u00FChrten Schritte "
                   "r\u00FCckg\u00E4ngig machen.";
        return "Ein Schritt des Vorgangs l\u00E4sst sich nicht fortsetzen.";
    case FilingError::Case::discardPreparedEvidence:
        return "Die Datei " + path +
               " l\u00E4sst sich nicht als unver\u00E4nderte Kopie dieses Vorgangs nachweisen und bleibt "
               "unangetastet. Bitte pr\u00FCfen und bei Bedarf selbst entfernen.";
    case FilingError::Case::discardPublishedEvidence:
        if (!next.undo) return "Der Vorgang hat " + path + " abgelegt.";
        return "Der Vorgang hat " + path +
               " abgelegt. Bitte die ausgef\u00FChrten Schritte r\u00FCckg\u00E4ngig machen.";
    case FilingError::Case::discardAmbiguousEvidence:
        return "Ein Schritt hat Spuren hinterlassen, die sich keiner Datei sicher zuordnen lassen: die PDF "
               "liegt nicht mehr so an ihrem Platz, wie sie vorbereitet wurde.";
    case FilingError::Case::destinationFolderUnavailable: {
        const std::string away =
            "Der Ordner " + path +
            " ist nicht erreichbar oder liegt nicht mehr auf dem Datentr\u00E4ger, auf dem abgelegt wurde.";
        const std::string bringBack = "den Datentr\u00E4ger verbinden oder den Ordner wieder an seinen Platz bringen";
        if (!next.undo) return away + " Bitte " + bringBack + ".";
        // Undo, and with it the end of the operation, waits for the folder;
        // a refused discard waits for it as well, and says so of itself.
        const std::string waits = action == RefusedAction::discard
                                      ? " Das Verwerfen wartet, bis er wieder da ist"
                                      : " Das R\u00FCckg\u00E4ngigmachen wartet, bis er wieder da ist";
        return away + waits +
               (untouched(touched) ? "; die abgelegten Dateien bleiben unangetastet." : "." + filedFilesSentence(touched)) +
               thenUndo(next, bringBack);
    }
    case FilingError::Case::crossVolumeMove:
        return "Verschieben zwischen diesen Datentr\u00E4gern wird nicht unterst\u00FCtzt. Bitte eine Kopie "
               "erstellen.";
    }
    return FilingFailureMessage::describe(std::make_exception_ptr(error));
}

std::string systemErrorSentence(int errnoValue) {
    switch (errnoValue) {
    case EACCES:
    case EPERM:
        return "Der Zugriff wurde verweigert. Bitte die Berechtigungen von Quelle und Ziel pr\u00FCfen.";
    case EROFS:
        return "Der Datentr\u00E4ger ist schreibgesch\u00FCtzt.";
    case ENOSPC:
        return "Am Ziel ist nicht gen\u00FCgend Speicherplatz verf\u00FCgbar.";
    case ENOENT:
    case ENOTDIR:
        return "Eine ben\u00F6tigte Datei oder ein Ordner ist nicht mehr erreichbar. Bitte Quelle und Ziel "
               "pr\u00FCfen.";
    default:
        return "Ein Dateisystemfehler verhindert den Vorgang: " + support::errnoDescription(errnoValue) + ".";
    }
}

// The sentence for the cause, before where the moved PDF lies is added.
std::optional<std::string> refusalOf(const std::exception_ptr& cause, const FilingOperationActions& next,
                                     const FiledFilesTouched& touched, RefusedAction action) {
    try {
        std::rethrow_exception(cause);
    } catch (const FilingError& error) {
        if (error.errorCase() == FilingError::Case::operationNotDiscardable ||
            error.errorCase() == FilingError::Case::operationMissing)
            return std::nullopt;
        // The sentences about the document's return and a folder that is
        // away say what became of the filed files themselves.
        switch (error.errorCase()) {
        case FilingError::Case::documentPlaceTaken:
        case FilingError::Case::documentFolderUnavailable:
        case FilingError::Case::documentNotWrittenBack:
        case FilingError::Case::documentNotSynced:
        case FilingError::Case::destinationFolderUnavailable:
            return filingErrorSentence(error, next, touched, action);
        default:
            return followedBy(filingErrorSentence(error, next, touched, action), whatUndoTouched(touched));
        }
    } catch (const support::Error& error) {
        if (error.domain() == support::kPOSIXErrorDomain)
            return followedBy(systemErrorSentence(error.code()), whatUndoTouched(touched));
    } catch (...) {
    }
    return followedBy(FilingFailureMessage::describe(cause), whatUndoTouched(touched));
}

}  // namespace

std::optional<std::string> FilingRefusalMessage::describe(const std::exception_ptr& cause,
                                                          const FilingOperationActions& next,
                                                          const FiledFilesTouched& touched, RefusedAction action) {
    if (!cause) return FilingFailureMessage::describe(cause);
    const std::optional<std::string> sentence = refusalOf(cause, next, touched, action);
    if (!sentence) return std::nullopt;
    return withMovedDocument(*sentence, touched);
}

}  // namespace vaderuzuze
