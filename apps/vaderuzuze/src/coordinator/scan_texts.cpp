/*
 * Turns inventory results, item counts and caught errors into the short texts shown to the user,
 * with each number written by one shared helper.
 */
#include "coordinator/scan_texts.hpp"

#include <charconv>

#include "support/error.hpp"

namespace vaderuzuze::scan_texts {
namespace {

template <typename Number>
std::string decimal(Number value) {
    // 24 characters hold any 64-bit integer, at most 20 with its sign; to_chars writes no
    // terminator, so the string is built from the end pointer.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const support::Error& own) {
        return own.description();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "The operation couldn\u2019t be completed.";
    }
}

std::string folderNote(const InboxInventoryResult& inventory) {
    std::string note = decimal(inventory.files.size()) + " PDFs";
    if (!inventory.complete) note += " \u00B7 teilweise nicht lesbar";
    if (!inventory.notes.empty()) {
        // With 12 files, an incomplete scan and notes A, B, C this gives "12 PDFs · teilweise
        // nicht lesbar · 3 Hinweise: A; B": the count covers unquoted notes too.
        note += " \u00B7 " + decimal(inventory.notes.size()) + " Hinweise: " + inventory.notes[0];
        if (inventory.notes.size() > 1) note += "; " + inventory.notes[1];
    }
    return note;
}

std::string statusLine(int actionable, int waiting) {
    return decimal(actionable) + " zu pr\u00FCfen \u00B7 " + decimal(waiting) +
           " warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil";
}

}  // namespace vaderuzuze::scan_texts
