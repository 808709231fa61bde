/*
 * Builds the German status line of a filing from its state, and recognises such lines again later.
 * The stopped states take their words from one table, shared by the plain sentence, by the one
 * that names a database failure, and by namesUnfinishedFiling, which compares text. Library states
 * are first converted to engine states by their raw names, so the wording exists once.
 */
#include "coordinator/filing/filing_state_sentence.hpp"

#include <array>

#include "coordinator/filing/database_failure_sentence.hpp"
#include "coordinator/filing/filing_failure_message.hpp"

namespace vaderuzuze {
namespace {

// A stopped state's words before its sentence's first full stop, what its
// sentence has the user check first where nothing else is named, and its
// way out in the history.
struct StoppedWords {
    document_filing::FilingOperationState state;
    const char* lead;
    // Pasted directly before wayOut, so a text that is not empty has to end with its own joining
    // word and space.
    const char* firstCheck;
    const char* wayOut;
};

// Reconcile answers a blocked operation as stored; undo is what ends it,
// so its way out names undo, not reconcile.
constexpr std::array<StoppedWords, 3> kStopped{{
    {document_filing::FilingOperationState::failed, "Die Ablage ist fehlgeschlagen", "Quelle und Ziel pr\u00FCfen und ",
     "den Vorgang im Ablageverlauf abgleichen"},
    {document_filing::FilingOperationState::partial, "Ein Teil der Ablage wurde ausgef\u00FChrt", "",
     "die Schritte im Ablageverlauf pr\u00FCfen"},
    {document_filing::FilingOperationState::blocked, "Die Ablage ben\u00F6tigt eine Pr\u00FCfung", "",
     "die ausgef\u00FChrten Schritte im Ablageverlauf r\u00FCckg\u00E4ngig machen"},
}};

const StoppedWords* stoppedWordsOf(document_filing::FilingOperationState state) {
    for (const StoppedWords& words : kStopped)
        if (words.state == state) return &words;
    return nullptr;
}

}  // namespace

std::string filingStateSentence(document_filing::FilingOperationState state) {
    using document_filing::FilingOperationState;
    // For failed this gives "Die Ablage ist fehlgeschlagen. Bitte Quelle und Ziel prüfen und den
    // Vorgang im Ablageverlauf abgleichen."
    if (const StoppedWords* words = stoppedWordsOf(state))
        return std::string(words->lead) + ". Bitte " + words->firstCheck + words->wayOut + ".";
    switch (state) {
    case FilingOperationState::pending:
    case FilingOperationState::running:
        return "Die Ablage wird ausgef\u00FChrt.";
    case FilingOperationState::completed:
        return "Die Ablage ist abgeschlossen.";
    case FilingOperationState::undoPending:
        return "Die Ablage wird r\u00FCckg\u00E4ngig gemacht.";
    case FilingOperationState::undone:
        return "Der Vorgang ist beendet. Die PDF kann erneut gepr\u00FCft werden.";
    // Already answered from kStopped above; listed so that the switch names these states too.
    case FilingOperationState::partial:
    case FilingOperationState::failed:
    case FilingOperationState::blocked:
        break;
    }
    return {};
}

std::optional<document_filing::FilingOperationState> engineState(document_library::FilingOperationState state) {
    return document_filing::filingOperationStateFromRawValue(document_library::rawValue(state));
}

std::string filingStateSentence(document_library::FilingOperationState state) {
    // A state whose raw name the engine does not know reads as failed, so the user is still sent
    // to check it.
    return filingStateSentence(engineState(state).value_or(document_filing::FilingOperationState::failed));
}

std::string filingStateSentence(document_library::FilingOperationState state,
                                const std::optional<std::string>& storedFailure) {
    const std::optional<document_filing::FilingOperationState> known = engineState(state);
    const std::exception_ptr library = storedFailure ? storedDatabaseFailure(*storedFailure) : nullptr;
    const StoppedWords* words = known ? stoppedWordsOf(*known) : nullptr;
    // The colon takes the place of the full stop, and firstCheck is left out because the database
    // failure is named instead. The dereference relies on databaseFailureThen having a sentence
    // for every error storedDatabaseFailure returns.
    if (words && library) return std::string(words->lead) + ": " + *databaseFailureThen(library, words->wayOut);
    return filingStateSentence(state);
}

bool namesUnfinishedFiling(std::string_view reason) {
    using document_filing::FilingOperationState;
    if (reason == kFilingInProgressReason || reason.starts_with(kFilingFailurePrefix)) return true;
    // Matches the lead and colon that the overload with a stored failure writes. If a lead is
    // reworded, reasons written with the old words are no longer recognised.
    for (const StoppedWords& words : kStopped)
        if (reason.starts_with(std::string(words.lead) + ": ")) return true;
    // Whole sentences have to match exactly. The completed state is left out, while undone counts
    // as unfinished here.
    for (const auto state : {FilingOperationState::pending, FilingOperationState::running, FilingOperationState::partial,
                             FilingOperationState::undoPending, FilingOperationState::undone,
                             FilingOperationState::failed, FilingOperationState::blocked})
        if (reason == filingStateSentence(state)) return true;
    return false;
}

std::string filedReason(bool automatic, const std::vector<support::FileURL>& targets) {
    std::string reason = automatic ? "Automatisch abgelegt" : "Abgelegt";
    reason += ": ";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // The separator goes only between paths: two targets read "Abgelegt: /a/x.pdf · /b/x.pdf",
        // and an empty list leaves just "Abgelegt: ".
        if (i > 0) reason += " \u00B7 ";
        reason += targets[i].path();
    }
    return reason;
}

}  // namespace vaderuzuze
