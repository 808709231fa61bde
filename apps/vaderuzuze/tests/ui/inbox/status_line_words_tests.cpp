// The words of the window's status line from each page: the sheet's only
// where the page lists the waiting row that opens it for the very
// operation the answer speaks of.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "coordinator_records.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/status_line_words.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;
using own_names::Screen;
using support::UUID;

// Calls statusLineWords directly on a fixed item list, with no window or coordinator, and compares
// the Screen it returns for each combination of page, search text and operation.
TEST(StatusLineWords, TheSheetsWordsOnlyBesideTheOperationsOwnWaitingRow) {
    const auto root = testing::makeRoot("/home/nutzer/Eingang", document_library::LibraryRootRole::inbox);
    // Random ids, so a row can be matched to an operation only by comparing ids. The last one is
    // deliberately given to no item below: it stands for an operation that has no row left.
    const UUID waits = UUID::random(), otherWaits = UUID::random(), completed = UUID::random(),
               reviewed = UUID::random(), gone = UUID::random();
    // Two items wait, so finding some waiting row is not enough: it has to carry the operation
    // asked about. The completed and the review item show that a matching operation in another
    // state does not count either.
    const document_library::LibraryItemList items({
        testing::makeItem(LibraryItemState::waiting, root.id, waits, "/home/nutzer/Eingang/Strom.pdf"),
        testing::makeItem(LibraryItemState::waiting, root.id, otherWaits, "/home/nutzer/Eingang/Gas.pdf"),
        testing::makeItem(LibraryItemState::completed, root.id, completed, "/home/nutzer/Eingang/Wasser.pdf"),
        testing::makeItem(LibraryItemState::review, root.id, reviewed, "/home/nutzer/Eingang/Miete.pdf"),
    });
    struct Case {
        const char* name;
        QString category;
        QString search;
        std::optional<UUID> operation;
        Screen words;
    };
    // The search cases use the same page and operation and differ only in the text: "strom" still
    // finds Strom.pdf despite the lower case and gives filingHistory, while "Gas" leaves just the
    // other operation's row and gives elsewhere. The history page gives operationHistory even
    // without an operation.
    const std::vector<Case> cases = {
        {"the history page, its own", ui::category::history, {}, waits, Screen::operationHistory},
        {"the history page, a line of no operation", ui::category::history, {}, std::nullopt,
         Screen::operationHistory},
        {"Wartet with the row", ui::category::waiting, {}, waits, Screen::filingHistory},
        {"the whole stock with the row", ui::category::all, {}, waits, Screen::filingHistory},
        {"Wartet, the row found by the search", ui::category::waiting, QStringLiteral("strom"), waits,
         Screen::filingHistory},
        {"Wartet, the row hidden by the search", ui::category::waiting, QStringLiteral("Gas"), waits,
         Screen::elsewhere},
        {"Zu pr\u00FCfen, the row under Wartet", ui::category::inbox, {}, waits, Screen::elsewhere},
        {"Erledigt, the row under Wartet", ui::category::completed, {}, waits, Screen::elsewhere},
        {"a page of its own", ui::category::profiles, {}, waits, Screen::elsewhere},
        {"Wartet, only another operation's row", ui::category::waiting, {}, gone, Screen::elsewhere},
        {"Wartet, a line of no operation", ui::category::waiting, {}, std::nullopt, Screen::elsewhere},
        {"Erledigt, the operation's completed row", ui::category::completed, {}, completed, Screen::elsewhere},
        {"Zu pr\u00FCfen, the operation's row in review", ui::category::inbox, {}, reviewed, Screen::elsewhere},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // EXPECT rather than ASSERT, so one wrong case does not keep the later ones from running.
        EXPECT_EQ(ui::statusLineWords(row.category, row.search, row.operation, items, {root}), row.words);
    }
}

}  // namespace
}  // namespace vaderuzuze
