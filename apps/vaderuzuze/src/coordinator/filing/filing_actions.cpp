// The actions on one journalled filing operation after the fact: reconcile
// it with what is on disk, undo it, or discard a failed one that left
// nothing behind. One sequence for the three: the engine on the worker, a
// reload with recovery (which brings the item in line), the outcome in the
// status line, naming what holds an operation the action did not end. A
// failure of the engine's step reloads nothing.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_operation_actions.hpp"
#include "coordinator/filing/filing_refusal_message.hpp"
#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/filing/stopped_answer.hpp"
#include "coordinator/filing/working_folder_sweep.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/own_names.hpp"
#include "document_filing/document_filer.hpp"
#include "document_filing/filing_states.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "document_library/filing_operation.hpp"
#include "support/error.hpp"

namespace vaderuzuze {
namespace {

using document_filing::FilingOperationState;
using document_filing::FilingResult;

std::string failurePrefix(InboxCoordinator::FilingAction action) {
    switch (action) {
    case InboxCoordinator::FilingAction::reconcile:
        return "Abgleich nicht abgeschlossen: ";
    case InboxCoordinator::FilingAction::undo:
        return "R\u00FCckg\u00E4ngig nicht abgeschlossen: ";
    case InboxCoordinator::FilingAction::discard:
        break;
    }
    return "Vorgang konnte nicht verworfen werden: ";
}

// What the engine answered, and what can still apply to the operation as
// it left it (nothing when the library stores no such operation).
struct EngineAnswer {
    FilingResult result;
    FilingOperationActions next;
    // The operation's state as the journal holds it once the engine
    // returned; none where the library stores no such operation, or could
    // not be read.
    std::optional<FilingOperationState> held;
    // The state the journal held before the engine was called (reconcile
    // and undo only): a reconcile's answer never calls an operation that
    // it blocked itself one that stays blocked.
    std::optional<FilingOperationState> before;
    // The line the action ends with, made once with the answer: the status
    // line shows it, and a refusal's is kept beside the operation.
    std::string line;
    // The operation's targets, which the paths the line names are told
    // apart from where a screen shortens them.
    std::vector<std::string> targets;
};

// "Bitte „Rückgängig“ wählen." and the like: only actions that apply.
std::string wayOut(const FilingOperationActions& next) {
    if (next.undo && next.discard)
        return " Bitte " + own_names::quoted(own_names::kUndo) + " oder " + own_names::quoted(own_names::kDiscard) +
               " w\u00E4hlen.";
    if (next.undo) return " Bitte " + own_names::quoted(own_names::kUndo) + " w\u00E4hlen.";
    return "";
}

// The state's sentence, where it holds: the blocked one sends the user to
// reconcile, which answers a blocked operation as stored.
std::string stateLine(FilingOperationState state, const FilingOperationActions& next) {
    if (state == FilingOperationState::blocked) return "Die Ablage ben\u00F6tigt eine Pr\u00FCfung." + wayOut(next);
    return filingStateSentence(state);
}

// What an undo that ended the operation did: "rückgängig gemacht" only
// with the document's bytes back in its place; an output it looked for and
// did not find (removed by the user, or moved away with its folder) is
// named.
std::string undoneLine(const FilingResult& result) {
    std::string line;
    if (result.undoneOnDisk)
        line = result.documentInPlace ? "Auf dem Datentr\u00E4ger ist die Ablage r\u00FCckg\u00E4ngig gemacht: Die PDF "
                                        "liegt wieder im Eingangsordner, die abgelegten Dateien sind entfernt."
                                      : "Auf dem Datentr\u00E4ger ist der Vorgang beendet, die PDF liegt aber nicht "
                                        "wieder im Eingangsordner.";
    else
        line = result.documentInPlace ? "Ablage r\u00FCckg\u00E4ngig gemacht."
                                      : "Vorgang beendet, die PDF liegt aber nicht wieder im Eingangsordner.";
    if (result.outputsNotFound.empty()) return line;
    line += result.documentInPlace ? " Nicht mehr vorhanden und daher \u00FCbergangen: "
                                   : " Nicht mehr gefunden: ";
    for (std::size_t index = 0; index < result.outputsNotFound.size(); ++index) {
        if (index > 0) line += ", ";
        line += "\u201E" + result.outputsNotFound[index].path() + "\u201C";
    }
    return line + ".";
}

// An undo that reversed every step on disk whose record failed: what it
// did, then that the library does not know it yet, and what records it:
// undo once more, where it applies (to an undo under way or blocked).
std::string unrecordedUndoLine(const EngineAnswer& answer) {
    const std::optional<std::string> reason = FilingFailureMessage::libraryDatabaseReason(answer.result.cause);
    return undoneLine(answer.result) + " Die Bibliothek konnte das nicht vermerken" +
           (reason ? ", ihre Datenbank lie\u00DF sich nicht schreiben" + *reason : std::string()) +
           ". Bitte Speicherplatz und Datentr\u00E4ger der Bibliothek pr\u00FCfen" +
           (answer.next.undo ? " und erneut " + own_names::quoted(own_names::kUndo) + " w\u00E4hlen." : ".");
}

// What holds the operation the action did not end, with the way out;
// none where the engine met no cause, or one that names nothing to do.
std::optional<std::string> refusalSentence(InboxCoordinator::FilingAction action, const EngineAnswer& answer) {
    const FilingResult& result = answer.result;
    if (!result.cause) return std::nullopt;
    const RefusedAction refused = action == InboxCoordinator::FilingAction::discard     ? RefusedAction::discard
                                  : action == InboxCoordinator::FilingAction::reconcile ? RefusedAction::reconcile
                                                                                        : RefusedAction::undo;
    return FilingRefusalMessage::describe(result.cause, answer.next,
                                          {result.outputsRemoved, result.filedBytesKeptAt, result.outputsHiddenAt,
                                           result.outputsLeftUntouched, result.documentBackAt, result.movedDocumentAt},
                                          refused);
}

// The line after the engine answered. An action that did not end the
// operation names what holds it, where the engine met the cause now, and
// only ways out that apply.
std::string outcomeLine(InboxCoordinator::FilingAction action, const EngineAnswer& answer,
                        const std::optional<std::string>& refusal) {
    const FilingOperationActions& next = answer.next;
    const FilingOperationState state = answer.result.state;
    // Undo, or the reconcile that finishes one.
    if (answer.result.undoneOnDisk) return unrecordedUndoLine(answer);
    switch (action) {
    case InboxCoordinator::FilingAction::reconcile:
        // The library's failure stopped the reconcile, not the filing:
        // whatever state the journal holds, the filing keeps it, and the
        // next reconcile goes on from there once the library takes writes.
        if (FilingFailureMessage::libraryDatabaseReason(answer.result.cause))
            return failurePrefix(action) + FilingFailureMessage::describe(answer.result.cause);
        // A write of the library that failed stopped the reconcile before
        // it recorded its outcome: the journal still holds the operation
        // under way, where nothing runs any more. A settled state the
        // journal holds against the engine's answer (completed, undone) is
        // answered once the reload is through.
        if (const std::optional<std::string> stopped = stoppedAnswer(failurePrefix(action), answer.held, answer.result))
            return *stopped;
        if (refusal && state == FilingOperationState::blocked)
            return "Die Ablage ben\u00F6tigt eine Pr\u00FCfung: " + *refusal;
        if (refusal && state == FilingOperationState::failed) return "Die Ablage ist fehlgeschlagen: " + *refusal;
        if (refusal && state == FilingOperationState::partial)
            return "Ein Teil der Ablage wurde ausgef\u00FChrt: " + *refusal;
        // A blocked operation is settled for reconcile; one it blocked
        // itself was not blocked before.
        if (state == FilingOperationState::blocked && answer.before == FilingOperationState::blocked)
            return "Der Vorgang bleibt blockiert; Abgleichen \u00E4ndert daran nichts." + wayOut(next);
        return stateLine(state, next);
    case InboxCoordinator::FilingAction::undo:
        if (state == FilingOperationState::undone) return undoneLine(answer.result);
        if (refusal) return "R\u00FCckg\u00E4ngig nicht m\u00F6glich: " + *refusal;
        return stateLine(state, next);
    case InboxCoordinator::FilingAction::discard:
        break;
    }
    if (state == FilingOperationState::undone)
        return "Vorgang verworfen. Die PDF kann erneut gepr\u00FCft werden; Dateien unver\u00E4ndert.";
    if (refusal) return "Verwerfen nicht m\u00F6glich: " + *refusal;
    if (next.reconcile && next.undo)
        return "Verwerfen nicht sicher m\u00F6glich. Bitte Zustand abgleichen oder ausgef\u00FChrte Schritte "
               "r\u00FCckg\u00E4ngig machen.";
    if (next.undo)
        return "Verwerfen nicht sicher m\u00F6glich. Bitte ausgef\u00FChrte Schritte r\u00FCckg\u00E4ngig machen.";
    return "Verwerfen nicht sicher m\u00F6glich.";
}

// The line of an action whose reload failed after the engine answered. A
// reconcile that did not settle the operation, stopped in its reload by
// the library, did not end: said as such, as once the engine's own write
// fails, never twice. Otherwise the engine's answer stands, and what the
// reload met is said after it.
std::string lineAfterReloadFailed(InboxCoordinator::FilingAction action, const EngineAnswer& answer,
                                  const std::exception_ptr& reloadFailure) {
    if (action == InboxCoordinator::FilingAction::reconcile &&
        FilingFailureMessage::libraryDatabaseReason(reloadFailure) &&
        answer.result.state != FilingOperationState::completed && answer.result.state != FilingOperationState::undone) {
        if (FilingFailureMessage::libraryDatabaseReason(answer.result.cause)) return answer.line;
        return failurePrefix(action) + FilingFailureMessage::describe(reloadFailure);
    }
    return answer.line + FilingFailureMessage::reloadFailed(reloadFailure);
}

// Blocking: the engine's call for the action, then the operation as it
// left it. Reconcile and undo of an operation the library does not store
// fail with Cocoa fileNoSuchFile; discard asks the engine, which refuses
// it.
EngineAnswer runOnEngine(document_library::DocumentLibraryStore& store, InboxCoordinator::FilingAction action,
                         const support::UUID& operationID) {
    document_filing::DocumentFiler filer(std::make_shared<document_library::DocumentLibraryFilingJournal>(store));
    EngineAnswer answer;
    if (action == InboxCoordinator::FilingAction::discard) {
        answer.result = filer.discard(operationID);
    } else {
        const auto stored = store.filingOperation(operationID);
        if (!stored) throw support::cocoaError(support::CocoaCode::fileNoSuchFile);
        answer.before = engineState(stored->state);
        answer.result = action == InboxCoordinator::FilingAction::undo ? filer.undo(operationID)
                                                                       : filer.reconcile(operationID);
    }
    try {
        if (const auto operation = store.filingOperation(operationID)) {
            answer.held = engineState(operation->state);
            const auto steps = store.filingSteps(operationID);
            answer.next = filingOperationActions(*operation, steps);
            for (const auto& step : steps) answer.targets.push_back(step.destinationURL.path());
        }
    } catch (...) {
        // The engine's answer stands; the line then names no way out.
    }
    const std::optional<std::string> refusal = refusalSentence(action, answer);
    answer.line = outcomeLine(action, answer, refusal);
    // What a refused undo or discard leaves beside the operation: its line,
    // with what holds the operation, the file to put back or where the moved
    // PDF lies, what the undo already removed, and the way out. The status
    // line shows it only until the next outcome; the history and the item's
    // reason keep it for as long as the operation stays as the refusal left
    // it.
    if (refusal && action != InboxCoordinator::FilingAction::reconcile &&
        answer.result.state != FilingOperationState::undone) {
        try {
            store.saveFilingOperationNote(operationID, answer.line);
        } catch (...) {
            // The status line still says it; the history keeps the
            // engine's own failure.
        }
    }
    // A settled operation no longer needs the working folder a killed
    // filing of it left.
    const auto settled = answer.result.state;
    if (settled == FilingOperationState::undone || settled == FilingOperationState::completed)
        removeSettledWorkingFolders(store);
    return answer;
}

// Blocking: the engine's answer for an operation the library holds as
// undone, with whether the document's bytes stand in its place; none for
// any other.
std::optional<FilingResult> undoneAsStored(document_library::DocumentLibraryStore& store,
                                           const support::UUID& operationID) {
    const auto stored = store.filingOperation(operationID);
    if (!stored || stored->state != document_library::FilingOperationState::undone) return std::nullopt;
    document_filing::DocumentFiler filer(std::make_shared<document_library::DocumentLibraryFilingJournal>(store));
    return filer.undo(operationID);
}

// Blocking: where the moved PDF lies once the reload's recovery completed
// the filing (the journal holding it so, its move published and proven):
// the move's destination; none where the operation is not completed or
// moved nothing.
std::optional<support::FileURL> movedAsCompleted(document_library::DocumentLibraryStore& store,
                                                 const support::UUID& operationID) {
    const auto stored = store.filingOperation(operationID);
    if (!stored || stored->state != document_library::FilingOperationState::completed) return std::nullopt;
    for (const auto& step : store.filingSteps(operationID))
        if (step.kind == document_library::FilingStepKind::move) return step.destinationURL;
    return std::nullopt;
}

// Blocking: whether the library holds the operation as completed.
bool completedAsStored(document_library::DocumentLibraryStore& store, const support::UUID& operationID) {
    const auto stored = store.filingOperation(operationID);
    return stored && stored->state == document_library::FilingOperationState::completed;
}

}  // namespace

QCoro::Task<> InboxCoordinator::reconcileFiling(support::UUID operationID) {
    return runFilingAction(FilingAction::reconcile, operationID);
}

QCoro::Task<> InboxCoordinator::undoFiling(support::UUID operationID) {
    return runFilingAction(FilingAction::undo, operationID);
}

QCoro::Task<> InboxCoordinator::discardFiling(support::UUID operationID) {
    return runFilingAction(FilingAction::discard, operationID);
}

QCoro::Task<> InboxCoordinator::runFilingAction(FilingAction action, support::UUID operationID) {
    if (!store_) co_return;
    OperationSequence operation(*this);
    if (!operation) co_return;

    // The items that name the operation: a filing's outcome line kept for
    // them describes the operation as it was before this action.
    std::vector<support::UUID> naming;
    for (const auto& item : state_.items())
        if (item.operationID == operationID) naming.push_back(item.id);

    std::exception_ptr failure;
    EngineAnswer answer{{operationID, FilingOperationState::failed, std::nullopt}, {}, std::nullopt, std::nullopt, {}, {}};
    try {
        auto work = [store = store_, action, operationID] { return runOnEngine(*store, action, operationID); };
        answer = co_await onInboxWorker(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        operation.closeWith(failurePrefix(action) + FilingFailureMessage::describe(failure));
        co_return;
    }
    for (const auto& id : naming)
        if (state_.filingErrors().count(id) != 0) state_.removeFilingError(id);
    std::exception_ptr reloadFailure;
    try {
        co_await reload(std::nullopt);
    } catch (...) {
        reloadFailure = std::current_exception();
    }
    // The engine's answer stands, whatever the reload met, which is said
    // after it. An operation the library holds as undone now is answered
    // as undone: by the action's own line where the engine ended it; else
    // the reload's recovery finished an undo the engine left under way, or
    // recorded one it did on disk, and the line is undo's.
    if (answer.result.state != FilingOperationState::undone) {
        std::optional<FilingResult> undone;
        try {
            auto recorded = [store = store_, operationID] { return undoneAsStored(*store, operationID); };
            undone = co_await onInboxWorker(recorded);
        } catch (...) {
        }
        if (undone) {
            // An undo done on disk found what it found; the answer as
            // stored knows only where the document stands.
            if (!answer.result.undoneOnDisk) answer.result = *undone;
            answer.result.state = FilingOperationState::undone;
            answer.result.undoneOnDisk = false;
            answer.line = undoneLine(answer.result);
        }
    }
    // An undo the library stopped before the filing it finishes was done
    // left it under way, and the reload's recovery completed it, moving
    // the PDF away: the refusal says where it lies.
    if (action == FilingAction::undo && answer.result.state != FilingOperationState::undone &&
        !answer.result.movedDocumentAt && answer.held != FilingOperationState::completed) {
        std::optional<support::FileURL> moved;
        try {
            auto stored = [store = store_, operationID] { return movedAsCompleted(*store, operationID); };
            moved = co_await onInboxWorker(stored);
        } catch (...) {
        }
        if (moved) {
            answer.result.movedDocumentAt = moved;
            answer.line = outcomeLine(action, answer, refusalSentence(action, answer));
        }
    }
    // A reconcile whose own record failed (a commit whose folder sync
    // failed counts as not written) left the operation under way, and the
    // reload's recovery completed it: answered as the library holds it.
    if (action == FilingAction::reconcile && answer.result.state != FilingOperationState::completed &&
        answer.result.state != FilingOperationState::undone) {
        bool completed = false;
        try {
            auto stored = [store = store_, operationID] { return completedAsStored(*store, operationID); };
            completed = co_await onInboxWorker(stored);
        } catch (...) {
        }
        if (completed) {
            answer.result.state = FilingOperationState::completed;
            answer.line = filingStateSentence(FilingOperationState::completed);
        }
    }
    operation.closeWith(reloadFailure ? lineAfterReloadFailed(action, answer, reloadFailure) : answer.line,
                        answer.targets, operationID);
}

}  // namespace vaderuzuze
