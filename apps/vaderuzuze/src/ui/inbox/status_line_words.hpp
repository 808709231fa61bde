#pragma once
// The words in which the main window's status line names the ways out of
// an answer: only actions the user can reach for that very operation from
// the page the line stands on. The operation history's page offers its
// own; a page that lists the operation's waiting row offers the filing
// history sheet that row opens for it; any other page offers none, and the
// line names the operation history's with the page that holds them. A row
// of another operation never counts: its sheet would act on that one.
#include <QString>

#include <optional>
#include <vector>

#include "coordinator/own_names.hpp"
#include "document_library/library_item_list.hpp"
#include "document_library/library_root.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze::ui {

// `category` and `search` as the window holds them; `operation` is the one
// the line's answer speaks of (none: a line about no one operation).
own_names::Screen statusLineWords(const QString& category, const QString& search,
                                  const std::optional<support::UUID>& operation,
                                  const document_library::LibraryItemList& items,
                                  const std::vector<document_library::LibraryRoot>& roots);

}  // namespace vaderuzuze::ui
