// A sentence in the words of the screen that shows it: each action it
// quotes by name is the button that screen offers for it, or, on a page
// that offers none, named with the page that does; nothing else in it
// changes, quoted paths least of all.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "coordinator/own_names.hpp"

namespace vaderuzuze {
namespace {

using own_names::Screen;

TEST(OwnNames, ASentenceQuotesTheButtonsOfTheScreenThatShowsIt) {
    const std::string undo = "\u201ER\u00FCckg\u00E4ngig\u201C";
    const std::string undoSteps = "\u201EAusgef\u00FChrte Schritte r\u00FCckg\u00E4ngig\u201C";
    const std::string reconcile = "\u201EZustand abgleichen\u201C";
    const std::string reconcileAgain = "\u201EZustand erneut abgleichen\u201C";
    const std::string discard = "\u201EVorgang verwerfen\u201C";
    struct Row {
        const char* name;
        std::string sentence;
        std::string inTheSheet;  // the filing history sheet's words
        std::string elsewhere;   // on a page that offers none of the actions
    };
    const std::string page = " im Ablageverlauf";
    const std::vector<Row> rows = {
        {"undo as the way out", "Bitte den Ordner verbinden und erneut " + undo + " w\u00E4hlen.",
         "Bitte den Ordner verbinden und erneut " + undoSteps + " w\u00E4hlen.",
         "Bitte den Ordner verbinden und erneut " + undo + page + " w\u00E4hlen."},
        // Offered side by side: the page once, after both.
        {"two actions", "Bitte " + undo + " oder " + discard + " w\u00E4hlen.",
         "Bitte " + undoSteps + " oder " + discard + " w\u00E4hlen.",
         "Bitte " + undo + " oder " + discard + page + " w\u00E4hlen."},
        {"reconcile", "Bitte " + reconcile + " w\u00E4hlen.", "Bitte " + reconcileAgain + " w\u00E4hlen.",
         "Bitte " + reconcile + page + " w\u00E4hlen."},
        {"undo with its purpose after it", "Bitte " + undo + " w\u00E4hlen, um den Vorgang zu beenden.",
         "Bitte " + undoSteps + " w\u00E4hlen, um den Vorgang zu beenden.",
         "Bitte " + undo + page + " w\u00E4hlen, um den Vorgang zu beenden."},
        // Already in the sheet's words: the operation history gets its own.
        {"the sheet's own names", "Bitte " + undoSteps + " w\u00E4hlen.", "Bitte " + undoSteps + " w\u00E4hlen.",
         "Bitte " + undo + page + " w\u00E4hlen."},
        // A path that holds an action's name inside its quote stays whole.
        {"a path holding the name",
         "Die Datei \u201E/home/anna/\u201ER\u00FCckg\u00E4ngig\u201C.pdf\u201C bleibt. Bitte " + undo + " w\u00E4hlen.",
         "Die Datei \u201E/home/anna/\u201ER\u00FCckg\u00E4ngig\u201C.pdf\u201C bleibt. Bitte " + undoSteps +
             " w\u00E4hlen.",
         "Die Datei \u201E/home/anna/\u201ER\u00FCckg\u00E4ngig\u201C.pdf\u201C bleibt. Bitte " + undo + page +
             " w\u00E4hlen."},
        // A path quoted after "oder" is no second action.
        {"an action, then a path", "Bitte " + undo + " oder \u201E/home/anna/a.pdf\u201C l\u00F6schen.",
         "Bitte " + undoSteps + " oder \u201E/home/anna/a.pdf\u201C l\u00F6schen.",
         "Bitte " + undo + page + " oder \u201E/home/anna/a.pdf\u201C l\u00F6schen."},
        {"a quote that is no action", "Der Ordner \u201E/home/anna/Ablage\u201C fehlt.",
         "Der Ordner \u201E/home/anna/Ablage\u201C fehlt.", "Der Ordner \u201E/home/anna/Ablage\u201C fehlt."},
        {"an opening mark never closed", "Bitte \u201ER\u00FCckg\u00E4ngig w\u00E4hlen.",
         "Bitte \u201ER\u00FCckg\u00E4ngig w\u00E4hlen.", "Bitte \u201ER\u00FCckg\u00E4ngig w\u00E4hlen."},
        {"unquoted words", "Bitte die ausgef\u00FChrten Schritte r\u00FCckg\u00E4ngig machen.",
         "Bitte die ausgef\u00FChrten Schritte r\u00FCckg\u00E4ngig machen.",
         "Bitte die ausgef\u00FChrten Schritte r\u00FCckg\u00E4ngig machen."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(own_names::inWordsOf(Screen::filingHistory, row.sentence), row.inTheSheet);
        // Back in the operation history's words from either form.
        std::string inTheHistory = row.sentence;
        for (const auto& [sheet, history] : {std::pair{undoSteps, undo}, std::pair{reconcileAgain, reconcile}})
            for (std::size_t at = inTheHistory.find(sheet); at != std::string::npos; at = inTheHistory.find(sheet))
                inTheHistory.replace(at, sheet.size(), history);
        EXPECT_EQ(own_names::inWordsOf(Screen::operationHistory, row.inTheSheet), inTheHistory);
        EXPECT_EQ(own_names::inWordsOf(Screen::elsewhere, row.sentence), row.elsewhere);
    }
}

}  // namespace
}  // namespace vaderuzuze
