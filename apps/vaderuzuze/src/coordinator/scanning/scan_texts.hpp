#pragma once
// The texts a scan pass writes into the status line, folder notes and item
// reasons.
#include <exception>
#include <string>

#include "coordinator/scanning/inbox_inventory.hpp"

namespace vaderuzuze::scan_texts {

inline constexpr const char* kWaitingReason = "Wartet auf vollst\u00E4ndige, unver\u00E4nderte Datei";
inline constexpr const char* kWaitingForModificationTimeReason =
    "Wartet, bis die \u00C4nderungszeit der Datei erreicht ist";
inline constexpr const char* kArchiveInventoryReason = "Archivbestand \u00B7 keine automatische Pr\u00FCfung";
inline constexpr const char* kObservationRemovedReason = "Beobachtung entfernt \u00B7 Datei unver\u00E4ndert";
inline constexpr const char* kNotReadPrefix = "Nicht gelesen: ";
inline constexpr const char* kIncompleteTextSuffix = " \u00B7 Text unvollst\u00E4ndig; weitere Seiten ben\u00F6tigen Pr\u00FCfung";
inline constexpr const char* kFolderFailedPrefix = "Nicht verf\u00FCgbar: ";
inline constexpr const char* kPassFailedPrefix = "Pr\u00FCfung angehalten: ";

// "12 PDFs", then " · teilweise nicht lesbar" for an incomplete inventory
// and " · N Hinweise: " with the first two notes.
std::string folderNote(const InboxInventoryResult& inventory);

// "3 zu prüfen · 1 warten · Änderungen nur nach Freigabe oder aktivem Profil"
std::string statusLine(int actionable, int waiting);

}  // namespace vaderuzuze::scan_texts
