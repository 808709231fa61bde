#include "ui/inbox/status_line_words.hpp"

#include "ui/inbox/inbox_categories.hpp"

namespace vaderuzuze::ui {

own_names::Screen statusLineWords(const QString& category, const QString& search,
                                  const std::optional<support::UUID>& operation,
                                  const document_library::LibraryItemList& items,
                                  const std::vector<document_library::LibraryRoot>& roots) {
    if (category == category::history) return own_names::Screen::operationHistory;
    if (!operation) return own_names::Screen::elsewhere;
    // The row must be on the page as the user sees it: in the category's
    // list (which no page of a screen of its own has for a waiting item)
    // and not hidden by the search.
    for (const document_library::LibraryItem& item : items)
        if (item.operationID == operation && item.state == document_library::LibraryItemState::waiting &&
            inCategory(category, item, roots) && matchesSearch(item, search))
            return own_names::Screen::filingHistory;
    return own_names::Screen::elsewhere;
}

}  // namespace vaderuzuze::ui
