#pragma once
// What the filing comparison row derives from its item, the state of its
// target check and what the coordinator says about the item: pure
// functions, so that every rule of the row reads as a table in its tests.
#include <optional>
#include <string>
#include <vector>

#include "document_library/library_item.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze::ui::filing_comparison {

using document_library::LibraryItem;

// Whether filing keeps the source where it is; an item without a proposal
// keeps it.
bool keepsSource(const LibraryItem& item);
// Whether the item has a proposal that moves the source.
bool proposalMoves(const LibraryItem& item);
// The folders to file into, in order: the proposal's (possibly none), else
// the proposed folder, else none. The last one receives a moved source.
std::vector<support::FileURL> destinations(const LibraryItem& item);
// Compression is asked for only where a copy is made.
bool compression(const LibraryItem& item);
// The compression flag to store with a changed retention.
bool compressionForRetention(const LibraryItem& item, bool keepSource);
// Everything the target check depends on, as one text: a new check runs
// exactly when it changes.
std::string targetKey(const LibraryItem& item);

// The caption above each destination: none with a single destination.
std::vector<std::string> destinationCaptions(const LibraryItem& item);

// What the row knows besides the item when it decides.
struct RowFacts {
    bool canReadContent = true;
    bool canModify = true;
    bool checkingTarget = true;
    std::optional<std::string> targetProblem;
    bool pendingDecision = false;
    std::optional<std::string> filingError;
};

// Why the proposal cannot be accepted now; none: it can.
std::optional<std::string> blockedReason(const LibraryItem& item, const RowFacts& facts);
// What accepting will do, in one line.
std::string operationDescription(const LibraryItem& item);

struct DecisionStatus {
    std::string text;
    bool orange = false;
};
DecisionStatus decisionStatus(const LibraryItem& item, const RowFacts& facts);
// The status as help text and accessible name: spaces and tabs trimmed at
// both ends, line breaks kept.
std::string statusHelpText(const std::string& status);

// The texts the row shows, in one place.
namespace texts {
inline constexpr const char* kCurrent = "Aktuell";
inline constexpr const char* kProposal = "Vorschlag";
inline constexpr const char* kOpenPDF = "PDF ansehen";
inline constexpr const char* kChooseFolder = "Ablageort noch nicht eindeutig \u00B7 Ordner w\u00E4hlen\u2026";
inline constexpr const char* kCopy = "Kopie erstellen";
inline constexpr const char* kMove = "Verschieben";
inline constexpr const char* kAccept = "Akzeptieren";
inline constexpr const char* kEdit = "\u00C4ndern\u2026";
inline constexpr const char* kMoreActions = "Weitere Aktionen";
inline constexpr const char* kRecognizeText = "Text lokal erkennen";
inline constexpr const char* kRequestAnalysis = "KI-Vorschlag anfordern";
inline constexpr const char* kIgnore = "Ignorieren";
inline constexpr const char* kSelected = "Ausgew\u00E4hlt";
inline constexpr const char* kCopyHere = "Kopie hier erstellen:";
inline constexpr const char* kMoveHere = "Original hierhin verschieben:";
inline constexpr const char* kKeepsOriginal = "Original bleibt am bisherigen Ort.";
inline constexpr const char* kMovesOriginal = "Original wird unter dem vorgeschlagenen Namen am Ziel abgelegt.";
inline constexpr const char* kProtected = "Original gesch\u00FCtzt \u00B7 Verschieben unter \u00DCberwachte Ordner freigeben.";
inline constexpr const char* kCompressionCaption = "Komprimierung der Kopien pr\u00FCfen";
inline constexpr const char* kChooserConfirm = "Als Ziel w\u00E4hlen";
inline constexpr const char* kPaused = "Quelle ist pausiert oder ausgeschlossen";
inline constexpr const char* kNoDestination = "Ablageort noch nicht eindeutig \u00B7 bitte erg\u00E4nzen";
inline constexpr const char* kNoFingerprint = "Datei muss erneut eingelesen werden";
inline constexpr const char* kProtectedSource = "Original ist gesch\u00FCtzt \u00B7 bitte Kopie w\u00E4hlen";
inline constexpr const char* kCheckingTarget = "Ziel wird gepr\u00FCft\u2026";
inline constexpr const char* kCheckFailed = "Ziel konnte nicht gepr\u00FCft werden. Bitte erneut versuchen.";
inline constexpr const char* kFilingPending = "Ablage wird gepr\u00FCft\u2026";
inline constexpr const char* kIncomplete = "Vorschlag unvollst\u00E4ndig";
inline constexpr const char* kKeepDescription = "Kopie erstellen \u00B7 Original behalten";
inline constexpr const char* kKeepCompression = " \u00B7 Komprimierung pr\u00FCfen";
inline constexpr const char* kMoveDescription = "Original verschieben";
inline constexpr const char* kCopiesAndMoveDescription = "Kopien erstellen und Original verschieben";
inline constexpr const char* kCopiesCompression = " \u00B7 Komprimierung der Kopien pr\u00FCfen";
}  // namespace texts

}  // namespace vaderuzuze::ui::filing_comparison
