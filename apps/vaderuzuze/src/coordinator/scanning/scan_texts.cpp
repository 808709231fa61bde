/*
 * Builds the German folder note and status line from an inventory result and two counts.
 */
#include "coordinator/scanning/scan_texts.hpp"

#include "coordinator/operations/error_text.hpp"

namespace vaderuzuze::scan_texts {

std::string folderNote(const InboxInventoryResult& inventory) {
    std::string note = decimalText(static_cast<long long>(inventory.files.size())) + " PDFs";
    if (!inventory.complete) note += " \u00B7 teilweise nicht lesbar";
    if (!inventory.notes.empty()) {
        // The count covers all notes, though at most two are spelled out: notes a, b and c give "3
        // Hinweise: a; b".
        note += " \u00B7 " + decimalText(static_cast<long long>(inventory.notes.size())) + " Hinweise: " + inventory.notes[0];
        if (inventory.notes.size() > 1) note += "; " + inventory.notes[1];
    }
    return note;
}

std::string statusLine(int actionable, int waiting) {
    return decimalText(actionable) + " zu pr\u00FCfen \u00B7 " + decimalText(waiting) +
           " warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil";
}

}  // namespace vaderuzuze::scan_texts
