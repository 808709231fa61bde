#pragma once
// The inbox window's eleven categories: their identifiers and titles, which
// items each one lists, and the search over a list. Pure functions over the
// coordinator's published items and folders, computed afresh on every call.
#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include "document_library/library_item.hpp"
#include "document_library/library_item_list.hpp"
#include "document_library/library_root.hpp"

namespace vaderuzuze::ui {

namespace category {
inline const QString inbox = QStringLiteral("inbox");
inline const QString waiting = QStringLiteral("waiting");
inline const QString completed = QStringLiteral("completed");
inline const QString all = QStringLiteral("all");
inline const QString ignored = QStringLiteral("ignored");
inline const QString history = QStringLiteral("history");
inline const QString archiveReview = QStringLiteral("archive-review");
inline const QString copies = QStringLiteral("copies");
inline const QString roots = QStringLiteral("roots");
inline const QString profiles = QStringLiteral("profiles");
inline const QString connection = QStringLiteral("connection");
}  // namespace category

// The heading of a category; any identifier outside the eleven (compared
// exactly) is the inbox's.
QString categoryTitle(const QString& category);

// The items the category lists, in the given order. Identifiers other than
// "all", "waiting", "completed" and "ignored" list the inbox: ready and
// review items that are no archive hints.
std::vector<document_library::LibraryItem> categoryItems(
    const QString& category, const document_library::LibraryItemList& items,
    const std::vector<document_library::LibraryRoot>& roots);
// Whether the category lists the item; categoryItems keeps exactly these.
bool inCategory(const QString& category, const document_library::LibraryItem& item,
                const std::vector<document_library::LibraryRoot>& roots);

// The search's own form of a text: composed (NFC) and case-folded, so that
// "RECHNUNG" finds "rechnung" and a decomposed "ä" of a file name finds the
// composed one typed by the user. Accents stay significant.
std::string searchForm(std::string_view text);

// Whether the item's file name (not its folder) or its proposed name holds
// the search text. An empty search holds everywhere; a blank is a search.
bool matchesSearch(const document_library::LibraryItem& item, const QString& search);

// The items that match the search, in their order.
std::vector<document_library::LibraryItem> searched(std::vector<document_library::LibraryItem> items,
                                                    const QString& search);

}  // namespace vaderuzuze::ui
