#pragma once
// What the filing review sheet derives from its own state and from what the
// coordinator says: pure functions, so that each rule reads as a table in
// its tests, and the sheet only draws what they decide.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "document_library/library_item.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze::ui::filing_review {

// What the user chose so far; lost when the sheet closes.
struct ReviewChoice {
    std::string name;
    // In order: without retainSource the last one receives the original.
    std::vector<support::FileURL> destinations;
    bool retainSource = true;
    bool compress = false;
};

// The item's own values: its proposal (even one without folders), else its
// proposed folder, else nothing.
ReviewChoice initialChoice(const document_library::LibraryItem& item);

// Compression only where the filing makes a copy; this, never `compress`,
// is what the coordinator is given.
bool effectiveCompression(const ReviewChoice& choice);
// The position of the folder that receives the moved original; none while
// the original stays.
std::optional<std::size_t> originalIndex(const ReviewChoice& choice);
std::string actionTitle(const ReviewChoice& choice);
// The folder's path with the name as typed appended.
std::string targetPath(const support::FileURL& folder, const std::string& name);
// Whether the compression switch is locked: a move into a single folder
// makes no copy.
bool compressionLocked(const ReviewChoice& choice);

// Two folders are the same when their standardized paths are.
bool sameFolder(const support::FileURL& first, const support::FileURL& second);
// Appends the folder unless it is listed already; true when appended.
bool addDestination(ReviewChoice& choice, const support::FileURL& folder);
// Removes every entry of that folder, the rest keep their order.
void removeDestination(ReviewChoice& choice, const support::FileURL& folder);

// What the sheet knows besides its choice when it decides what is enabled.
struct ReviewFacts {
    bool busy = false;
    bool scanning = false;
    bool pendingDecision = false;
    bool canModify = true;
    bool hasFolder = true;
    bool hasFingerprint = true;
    bool nameProblem = false;
    // A filing of the item began since the sheet opened (it failed, or ended
    // in a way that needs the history): the item waits on that operation.
    bool heldByOperation = false;
};

struct Enablement {
    // Every control, "Abbrechen" included; the others below are enabled
    // only when this one is.
    bool sheet = true;
    // The choice itself (name, folders, "Für später speichern"): nothing
    // more is chosen for an item that waits on its operation.
    bool edit = true;
    bool keepOriginal = true;
    bool compression = true;
    bool rememberProfile = true;
    bool primary = true;

    friend bool operator==(const Enablement&, const Enablement&) = default;
};
Enablement enablement(const ReviewChoice& choice, const ReviewFacts& facts);

// The coordinator's idle summary says nothing new; any other status, and
// every status while it works, is shown.
bool showsStatus(bool busy, const std::string& status);

// The texts the sheet shows, in one place.
namespace texts {
inline constexpr const char* kTitle = "Ablage vorbereiten";
inline constexpr const char* kSubtitle =
    "Pr\u00FCfe den Namen und w\u00E4hle einen Zielordner. Erst mit dem letzten Klick wird die Datei abgelegt.";
inline constexpr const char* kNameHeading = "1 \u00B7 Dateinamen pr\u00FCfen";
inline constexpr const char* kCurrentFile = "Aktuelle Datei: ";
inline constexpr const char* kRecognition = "Erkennung: ";
inline constexpr const char* kOpenPDF = "PDF ansehen";
inline constexpr const char* kNameCaption = "Vorgeschlagener Dateiname \u00B7 von dir anpassbar";
inline constexpr const char* kNamePlaceholder = "Dateiname inklusive .pdf";
inline constexpr const char* kNameAccessible = "Vorgeschlagener Dateiname";
inline constexpr const char* kDestinationHeading = "2 \u00B7 Zielordner w\u00E4hlen";
inline constexpr const char* kNoDestination = "Noch kein Ziel gew\u00E4hlt. Hier soll die PDF k\u00FCnftig liegen.";
inline constexpr const char* kOriginal = "Original";
inline constexpr const char* kRemove = "Entfernen";
inline constexpr const char* kChooseFirst = "Zielordner w\u00E4hlen\u2026";
inline constexpr const char* kChooseAnother = "Weiteren Zielordner hinzuf\u00FCgen\u2026";
inline constexpr const char* kKeepOriginal = "Original am bisherigen Ort behalten (Kopie erstellen)";
inline constexpr const char* kChooserConfirm = "Als Ziel w\u00E4hlen";
inline constexpr const char* kOutcomeHeading = "3 \u00B7 Das passiert bei der Best\u00E4tigung";
inline constexpr const char* kOutcomeEmpty =
    "W\u00E4hle zuerst einen Zielordner. Danach siehst du hier die vollst\u00E4ndige Ablage.";
inline constexpr const char* kMoveTo = "Original verschieben nach:";
inline constexpr const char* kCopyTo = "Neue Kopie erstellen unter:";
inline constexpr const char* kKeepsOriginal = "Deine Originaldatei bleibt unver\u00E4ndert am bisherigen Ort.";
inline constexpr const char* kMovesOriginal =
    "Das Original wird unter dem oben gezeigten Pfad abgelegt; am alten Dateipfad bleibt keine Kopie. "
    "Verschieben zwischen Laufwerken ist nicht m\u00F6glich.";
inline constexpr const char* kCompressedCopies =
    "Kopien werden nur komprimiert \u00FCbernommen, wenn sie kleiner sind und die technische Pr\u00FCfung bestehen.";
inline constexpr const char* kAdvanced = "Weitere Optionen \u00B7 Komprimierung und k\u00FCnftige Ablagen";
inline constexpr const char* kCompress = "Kopien komprimieren, wenn sinnvoll";
inline constexpr const char* kCompressionHint =
    "Zum Komprimieren eine Kopie erstellen: Original behalten oder ein weiteres Ziel hinzuf\u00FCgen.";
inline constexpr const char* kRememberProfile = "Diese Ablage als Profil merken\u2026";
inline constexpr const char* kNoFolderHint =
    "F\u00FCr wiederkehrende Ablagen zuerst den Quellordner unter \u201A\u00DCberwachte Ordner\u2018 hinzuf\u00FCgen. "
    "F\u00FCr diese einzelne PDF ist das nicht n\u00F6tig.";
inline constexpr const char* kNoOverwrite =
    "Bestehende Zieldateien werden nicht \u00FCberschrieben. R\u00FCckg\u00E4ngig ist im Ablageverlauf m\u00F6glich, "
    "solange die erzeugten Dateien unver\u00E4ndert sind.";
inline constexpr const char* kNextStep = "N\u00E4chster Schritt: Zielordner w\u00E4hlen (Schritt 2).";
inline constexpr const char* kNotReady = "Die Datei ist noch nicht zur Ablage bereit. Bitte erneut pr\u00FCfen.";
inline constexpr const char* kSaveLaterNote =
    "F\u00FCr sp\u00E4ter speichern merkt nur deine Auswahl und ver\u00E4ndert keine PDF.";
inline constexpr const char* kCancel = "Abbrechen";
inline constexpr const char* kSaveLater = "F\u00FCr sp\u00E4ter speichern";
inline constexpr const char* kCopyOne = "Kopie erstellen";
inline constexpr const char* kCopyMany = "Kopien erstellen";
inline constexpr const char* kMoveOne = "Datei verschieben";
inline constexpr const char* kCopyAndMove = "Kopieren und verschieben";
inline constexpr const char* kIdleSummary = "zu pr\u00FCfen \u00B7";
inline constexpr const char* kBackToFiling = "Zur\u00FCck zur Ablage";
inline constexpr const char* kOpenHistory = "Verlauf \u00F6ffnen";
}  // namespace texts

}  // namespace vaderuzuze::ui::filing_review
