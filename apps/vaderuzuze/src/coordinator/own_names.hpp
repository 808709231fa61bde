#pragma once
// The names of the application's own actions and screens that its
// sentences send the user to ("Bitte „Rückgängig“ wählen."): the button or
// the screen shows its name from here, and every sentence quotes the same
// name, so that what it says can be found as written. A label that
// shortens a quoted file or folder name to fit never shortens one of these.
#include <array>
#include <string>
#include <string_view>

namespace vaderuzuze::own_names {

// The operation history's and the item row's undo, and the history
// screens' other actions on an operation.
inline constexpr const char* kUndo = "R\u00FCckg\u00E4ngig";
inline constexpr const char* kDiscard = "Vorgang verwerfen";
inline constexpr const char* kReconcile = "Zustand abgleichen";
// The filing history sheet's own words for reconcile and undo.
inline constexpr const char* kReconcileAgain = "Zustand erneut abgleichen";
inline constexpr const char* kUndoSteps = "Ausgef\u00FChrte Schritte r\u00FCckg\u00E4ngig";
// The screen of the watched folders.
inline constexpr const char* kWatchedFolders = "\u00DCberwachte Ordner";
// The main window's page of the operation history, as its sidebar and its
// heading name it; a sentence names it where it sends the user there
// ("im Ablageverlauf"), unquoted, like the sentences that name it already.
inline constexpr const char* kOperationHistoryPage = "Ablageverlauf";

inline constexpr std::array<std::string_view, 6> kAll{kUndo,           kDiscard,   kReconcile,
                                                      kReconcileAgain, kUndoSteps, kWatchedFolders};

// A name as a sentence quotes it: „Rückgängig“.
inline std::string quoted(std::string_view name) { return "\u201E" + std::string(name) + "\u201C"; }

// The screens that show a sentence naming an action on an operation, by
// the buttons they offer for it. A sentence is made with the operation
// history's names; the screen that shows it passes it through
// inWordsOf().
enum class Screen {
    // The operation history, the main window's status line on its page,
    // and the "Erledigt" row with its own undo: „Rückgängig“, „Zustand
    // abgleichen“, „Vorgang verwerfen“.
    operationHistory,
    // The filing history sheet, the rows that open it for an operation
    // that waits, and the main window's status line on a page that lists
    // such a row of the operation it speaks of: „Ausgeführte Schritte
    // rückgängig“, „Zustand erneut abgleichen“, „Vorgang verwerfen“.
    filingHistory,
    // The main window's status line on any other page, which offers none
    // of these actions for the operation: the operation history's names,
    // with the page that holds them („Rückgängig“ im Ablageverlauf).
    elsewhere,
};

// `sentence` with every action it quotes by an own name quoted by the
// name of the button `screen` offers for that action, and for `elsewhere`
// followed by the page that offers it (once after actions named together,
// "„Rückgängig“ oder „Vorgang verwerfen“ im Ablageverlauf"); quoted file
// names and everything else stay as they are.
std::string inWordsOf(Screen screen, std::string_view sentence);

}  // namespace vaderuzuze::own_names
