#include "coordinator/filing/filing_failure_message.hpp"

#include "file_renaming/rename_failure.hpp"

namespace vaderuzuze {
namespace {

std::string renameFailureSentence(file_renaming::RenameFailure::Kind kind) {
    using Kind = file_renaming::RenameFailure::Kind;
    switch (kind) {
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
        return "Verschieben zwischen diesen Datentr\u00E4gern wird nicht unterst\u00FCtzt. Bitte eine "
               "Kopie erstellen.";
    case Kind::destinationFolderMissing:
        return "Der Zielordner ist nicht verf\u00FCgbar. Bitte einen vorhandenen Ordner w\u00E4hlen.";
    case Kind::permissionDenied:
        return "Der Zugriff wurde verweigert. Bitte die Berechtigungen von Quelle und Ziel pr\u00FCfen.";
    }
    return {};
}

}  // namespace

std::string FilingFailureMessage::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const file_renaming::RenameFailure& failure) {
        return renameFailureSentence(failure.kind());
    } catch (...) {
    }
    return "Die Ablage konnte nicht abgeschlossen werden. Bitte Quelle und Ziel pr\u00FCfen und erneut "
           "versuchen.";
}

}  // namespace vaderuzuze
