/*
 * Sorts library items into the window's categories and narrows a list by search text. A category
 * is decided per item by inCategory(), mostly from the item's state, and categoryItems() applies
 * that test to a whole list. The search brings both the typed text and the item's names into one
 * normal form and then looks for a plain substring.
 */
#include "ui/inbox/inbox_categories.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "coordinator/archive/archive_review.hpp"
#include "coordinator/own_names.hpp"
#include "support/unicode.hpp"

namespace vaderuzuze::ui {

using document_library::LibraryItem;
using document_library::LibraryItemState;

QString categoryTitle(const QString& id) {
    if (id == category::waiting) return QStringLiteral("Wartet auf Klärung");
    if (id == category::completed) return QStringLiteral("Erledigte Ablagen");
    if (id == category::all) return QStringLiteral("Deine Dokumente");
    if (id == category::ignored) return QStringLiteral("Archiv & ignoriert");
    if (id == category::history) return QString::fromUtf8(own_names::kOperationHistoryPage);
    if (id == category::archiveReview) return QStringLiteral("Archivhinweise");
    if (id == category::copies) return QStringLiteral("Exakte Kopien");
    if (id == category::roots) return QString::fromUtf8(own_names::kWatchedFolders);
    if (id == category::profiles) return QStringLiteral("Ablageprofile");
    if (id == category::connection) return QStringLiteral("KI-Verbindung");
    return QStringLiteral("Zu prüfen");
}

bool inCategory(const QString& id, const LibraryItem& item, const std::vector<document_library::LibraryRoot>& roots) {
    if (id == category::all) return true;
    if (id == category::waiting) return item.state == LibraryItemState::waiting;
    if (id == category::completed) return item.state == LibraryItemState::completed;
    if (id == category::ignored) return item.state == LibraryItemState::ignored;
    // Archive hints are held back from the inbox only: a ready item that isArchiveReview() picks
    // out is missing here but still listed under "all".
    return (item.state == LibraryItemState::ready || item.state == LibraryItemState::review) &&
           !isArchiveReview(item, roots);
}

std::vector<LibraryItem> categoryItems(const QString& id, const document_library::LibraryItemList& items,
                                       const std::vector<document_library::LibraryRoot>& roots) {
    // inCategory() accepts every item for this id, so the list is copied whole without testing
    // each one.
    if (id == category::all) return items.copies();
    std::vector<LibraryItem> selected;
    std::copy_if(items.begin(), items.end(), std::back_inserter(selected),
                 [&](const LibraryItem& item) { return inCategory(id, item, roots); });
    return selected;
}

// The order matters: invalid bytes are dealt with before folding, and composing comes last so that
// the folded text ends up composed. "A" followed by a combining diaeresis folds to "a" plus the
// mark, then becomes the single "ä".
std::string searchForm(std::string_view text) {
    return support::nfc(support::caseFolded(support::toValidUTF8(text)));
}

namespace {

// Converts only the text; the needle must already be in searchForm(), or equal words could fail to
// match.
bool holds(std::string_view text, const std::string& needle) {
    return searchForm(text).find(needle) != std::string::npos;
}

bool matchesNeedle(const LibraryItem& item, const std::string& needle) {
    return holds(item.sourceURL.lastPathComponent(), needle) || holds(item.proposedName, needle);
}

}  // namespace

bool matchesSearch(const LibraryItem& item, const QString& search) {
    if (search.isEmpty()) return true;
    return matchesNeedle(item, searchForm(search.toStdString()));
}

std::vector<LibraryItem> searched(std::vector<LibraryItem> items, const QString& search) {
    if (search.isEmpty()) return items;
    // Converted once for the whole list, while each item's names are converted as they are tested.
    const std::string needle = searchForm(search.toStdString());
    std::erase_if(items, [&needle](const LibraryItem& item) { return !matchesNeedle(item, needle); });
    return items;
}

}  // namespace vaderuzuze::ui
