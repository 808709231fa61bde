/*
 * Carries out batches of renames and takes them back, with or without a journal. Each journaled
 * move is recorded as pending, performed, then marked completed; an undo goes through undoPending
 * to undone in the same way, so an interrupted step can later be settled from the disk. Before a
 * move the source and the target are checked again, because the earlier validation may be out of
 * date. The work runs under the journal's exclusive access, or under the process lock when there
 * is no journal. Trouble with a single file ends up in that file's result and does not stop the
 * others, unless the journal itself became unreliable.
 */
#include "file_renaming/rename_executor.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "case_folding.hpp"
#include "file_renaming/rename_journal.hpp"
#include "file_renaming/rename_validator.hpp"
#include "support/date.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_manager.hpp"

namespace file_renaming {
namespace {

// A batch of 200 still has its target names looked up by the validator; with 201 the lookup is
// skipped, and a taken name shows up only in the check just before each move.
constexpr int kExistenceCheckLimit = 200;

struct CaughtError {
    std::string description;
    std::optional<RenameFailure> failure;
};

// Call only inside a catch block.
CaughtError currentError() {
    // RenameFailure derives from support::Error, so it has to be caught first; otherwise the typed
    // failure would be lost and only its text kept.
    try {
        throw;
    } catch (const RenameFailure& failure) {
        return {failure.description(), failure};
    } catch (const support::Error& error) {
        return {error.description(), std::nullopt};
    } catch (const std::exception& error) {
        return {error.what(), std::nullopt};
    }
}

RenameResult moved(const RenameProposal& proposal, const support::FileURL& destination) {
    return RenameResult{proposal, destination, std::nullopt, std::nullopt};
}

// For proposals refused without a typed failure; the absent destination tells the caller that the
// file stayed where it was.
RenameResult notMoved(const RenameProposal& proposal, std::optional<std::string> message) {
    return RenameResult{proposal, std::nullopt, std::move(message), std::nullopt};
}

RenameResult failed(const RenameProposal& proposal, CaughtError error) {
    return RenameResult{proposal, std::nullopt, std::move(error.description), std::move(error.failure)};
}

// Gives one result per proposal, unselected ones included, so the answer has the same length and
// order as the batch.
std::vector<RenameResult> failAll(const std::vector<RenameProposal>& proposals, const std::string& message) {
    std::vector<RenameResult> results;
    results.reserve(proposals.size());
    for (const auto& proposal : proposals) results.push_back(notMoved(proposal, message));
    return results;
}

// Never replaces an entry. A rename that changes only letter case goes
// through the no-replace move, which also knows the case-insensitive folder
// where both spellings reach the one file being moved.
void exclusiveMove(const support::FileURL& source, const support::FileURL& target) {
    if (equalIgnoringCase(source.path(), target.path())) {
        support::moveItemNoReplace(source.path(), target.path());
        return;
    }
    // The error number comes back as a return value and is turned into an exception here, so
    // callers handle both branches in one catch.
    if (int error = support::renameExclusive(source.path(), target.path()); error != 0)
        throw RenameExecutor::failure(error, source);
}

struct JournaledMove {
    RenameResult result;
    bool journalIsUncertain = false;
};

// The pending entry must reach the journal before the file moves. If the process stops in between,
// reconcile finds that entry and compares the fingerprint with the disk; in the opposite order a
// finished move could go unrecorded.
JournaledMove journaledMove(const RenameProposal& proposal, const RenameFingerprint& fingerprint,
                            RenameJournalStorage& journal, const support::UUID& operationID) {
    const support::FileURL destination = proposal.destinationURL();
    RenameJournalEntry entry{support::UUID::random(), proposal.sourceURL(), destination,
                             fingerprint,             RenameJournalState::pending,
                             support::Date::now(),    operationID};
    try {
        journal.append(entry);
    } catch (const std::exception&) {
        // The file has not been touched, but the failed write may have left the journal in an
        // unknown condition, so the rest of the batch is held back as well.
        return {notMoved(proposal, "Nicht ausgeführt: Änderungsprotokoll nicht beschreibbar (" +
                                       currentError().description + ")"),
                true};
    }

    try {
        exclusiveMove(proposal.sourceURL(), destination);
    } catch (const std::exception&) {
        // Taken before the inner try, because inside the inner catch currentError would describe
        // the failed removal instead of the failed move.
        CaughtError moveError = currentError();
        try {
            // Nothing was moved, so the pending entry is withdrawn. Should that fail, it stays
            // pending and the batch stops here.
            journal.remove(entry.id);
        } catch (const std::exception&) {
            moveError.description += " · Offener Protokolleintrag wird beim nächsten Vorgang bereinigt";
            return {failed(proposal, std::move(moveError)), true};
        }
        return {failed(proposal, std::move(moveError)), false};
    }

    entry.state = RenameJournalState::completed;
    try {
        journal.update(entry);
    } catch (const std::exception&) {
        // The file is already at its new place, so the result carries the destination along with
        // the message. The entry is still pending and gets settled by a later reconcile.
        return {RenameResult{proposal, destination,
                             "Ausgeführt, aber Protokollabschluss fehlgeschlagen: " +
                                 currentError().description,
                             std::nullopt},
                true};
    }
    return {moved(proposal, destination), false};
}

std::vector<RenameResult> perform(const std::vector<RenameProposal>& proposals,
                                  RenameJournalStorage* journal, const support::UUID& operationID) {
    const auto verdicts = RenameValidator::validate(proposals, kExistenceCheckLimit);
    // Once a journal write went wrong, the journal may not tell the truth
    // about this batch: nothing more is moved until it has been reconciled.
    bool journalIsUncertain = false;

    std::vector<RenameResult> results;
    results.reserve(proposals.size());
    for (const auto& proposal : proposals) {
        const auto verdict = verdicts.find(proposal.id());
        // Verdicts exist for unselected proposals too, so those come back with their label as the
        // message. A proposal without a verdict gets no message.
        if (!proposal.isSelected || verdict == verdicts.end() || !verdict->second.canApply()) {
            results.push_back(notMoved(proposal, verdict == verdicts.end()
                                                     ? std::nullopt
                                                     : std::optional(verdict->second.label())));
            continue;
        }
        // Comes after the verdict check, so unusable proposals keep their own reason. If the third
        // of five good proposals spoils the journal, the first two stay renamed and the last two
        // are refused here.
        if (journalIsUncertain) {
            results.push_back(
                notMoved(proposal, "Nicht ausgeführt: Änderungsprotokoll muss zuerst geklärt werden"));
            continue;
        }
        try {
            const support::FileURL& source = proposal.sourceURL();
            const support::FileURL destination = proposal.destinationURL();
            std::optional<RenameFingerprint> fingerprint;
            // Capturing hashes the entire file, so it is done only when a journal needs the
            // fingerprint or the proposal brought one to compare with.
            if (journal != nullptr || proposal.expectedFingerprint) {
                if (!support::entryExists(source.path()))
                    throw RenameFailure(RenameFailure::Kind::sourceMissing);
                fingerprint = RenameFingerprint::capture(source);
                // A difference means the file was edited or replaced after the proposal was made,
                // so the proposed name may no longer fit it.
                if (proposal.expectedFingerprint && *proposal.expectedFingerprint != *fingerprint)
                    throw RenameFailure(RenameFailure::Kind::sourceChanged);
            }
            // Looks again right before the move, since the validator may have skipped the disk or
            // files may have appeared since. A change of letter case passes, as the target may be
            // the source itself. An entry created after this check is still not replaced by
            // exclusiveMove.
            if (support::entryExists(destination.path()) &&
                !equalIgnoringCase(destination.path(), source.path()))
                throw RenameFailure(RenameFailure::Kind::destinationExists);

            if (journal != nullptr) {
                // The fingerprint is set here: a journal being present made the block above run.
                auto outcome = journaledMove(proposal, *fingerprint, *journal, operationID);
                journalIsUncertain = outcome.journalIsUncertain;
                results.push_back(std::move(outcome.result));
            } else {
                exclusiveMove(source, destination);
                results.push_back(moved(proposal, destination));
            }
        } catch (const std::exception&) {
            // Recorded for this proposal alone; the loop carries on with the next one.
            results.push_back(failed(proposal, currentError()));
        }
    }
    return results;
}

// The file is expected at the entry's destination (its current place) and
// goes back to the entry's source (its earlier place).
RenameResult performUndo(const RenameJournalEntry& entry, const RenameProposal& proposal,
                         RenameJournalStorage* journal) {
    const support::FileURL& current = entry.destinationURL;
    const support::FileURL& earlier = entry.sourceURL;
    try {
        // Checked before the capture so that a missing file is reported as such and not as a read
        // error.
        if (!support::entryExists(current.path())) throw RenameFailure(RenameFailure::Kind::sourceMissing);
        // A file edited since its rename is not taken back, because it is no longer the one the
        // entry describes.
        if (RenameFingerprint::capture(current) != entry.fingerprint)
            throw RenameFailure(RenameFailure::Kind::sourceChanged);
        if (support::entryExists(earlier.path())) {
            // Only on a volume that ignores case may the earlier name reach
            // the very file that is to go back.
            if (!equalIgnoringCase(current.path(), earlier.path()) ||
                RenameFingerprint::capture(earlier) != entry.fingerprint)
                throw RenameFailure(RenameFailure::Kind::destinationExists);
        }

        if (journal == nullptr) {
            exclusiveMove(current, earlier);
            return moved(proposal, earlier);
        }

        RenameJournalEntry working = entry;
        // Written before the move for the same reason as pending in a rename. If this write fails,
        // the outer catch reports it and the file stays put.
        working.state = RenameJournalState::undoPending;
        journal->update(working);
        try {
            exclusiveMove(current, earlier);
        } catch (const std::exception&) {
            CaughtError moveError = currentError();
            // The file is still under its later name, so the entry returns to completed and can be
            // undone another time.
            working.state = RenameJournalState::completed;
            try {
                journal->update(working);
            } catch (const std::exception&) {
                // Left undoPending; reconcile settles it from the disk.
            }
            return failed(proposal, std::move(moveError));
        }
        working.state = RenameJournalState::undone;
        try {
            journal->update(working);
        } catch (const std::exception&) {
            // The file is already back, so the earlier path is reported as its place along with
            // the message. The entry remains undoPending until a reconcile.
            return RenameResult{proposal, earlier, currentError().description, std::nullopt};
        }
        return moved(proposal, earlier);
    } catch (const std::exception&) {
        return failed(proposal, currentError());
    }
}

}  // namespace

std::vector<RenameResult> RenameExecutor::apply(const std::vector<RenameProposal>& proposals,
                                                RenameJournalStorage* journal,
                                                const support::UUID& operationID) {
    // Without a journal there is no lock file, so this keeps out other renames in this process but
    // not those of other processes.
    if (journal == nullptr) {
        std::lock_guard lock(RenameJournal::processLock());
        return perform(proposals, nullptr, operationID);
    }

    std::vector<RenameResult> results;
    try {
        journal->withExclusiveAccess([&] {
            std::vector<RenameJournalEntry> entries;
            try {
                // Settles leftovers of interrupted runs first, so that only entries the disk could
                // not explain remain for the check below.
                journal->reconcile();
                entries = journal->load();
            } catch (const std::exception&) {
                results = failAll(proposals, "Änderungsprotokoll nicht lesbar: " + currentError().description);
                return;
            }
            // One unsettled entry refuses the whole batch, even if it belongs to another
            // operation: a new move could disturb the very files needed to clear it up.
            const bool unsettled = std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
                return entry.state == RenameJournalState::pending ||
                       entry.state == RenameJournalState::undoPending;
            });
            if (unsettled) {
                results = failAll(proposals, "Änderungsprotokoll enthält einen ungeklärten Vorgang");
                return;
            }
            results = perform(proposals, journal, operationID);
        });
    } catch (const std::exception&) {
        // Failures of single moves have already become results inside perform, so what arrives
        // here, such as a lock that could not be taken, concerns the batch as a whole.
        results = failAll(proposals, "Änderungsprotokoll nicht verfügbar: " + currentError().description);
    }
    return results;
}

std::vector<RenameResult> RenameExecutor::undo(const support::UUID& operation,
                                               RenameJournalStorage& journal) {
    // Unlike apply, a failure to lock, reconcile or load is not turned into results here but
    // reaches the caller as an exception.
    return journal.withExclusiveAccess([&] {
        journal.reconcile();
        std::vector<RenameJournalEntry> completed;
        // Collected before anything is undone, because each undo rewrites the journal. Entries
        // already undone or still unsettled are left out.
        for (auto& entry : journal.load())
            if (entry.operationID == operation && entry.state == RenameJournalState::completed)
                completed.push_back(std::move(entry));
        std::vector<RenameResult> results;
        results.reserve(completed.size());
        // Latest first, because a later move may occupy a name freed by an earlier one. If b
        // became c and then a became b, b has to go back to a before c can return to b.
        for (auto entry = completed.rbegin(); entry != completed.rend(); ++entry)
            results.push_back(undo(*entry, &journal));
        return results;
    });
}

RenameResult RenameExecutor::undo(const RenameJournalEntry& entry, RenameJournalStorage* journal) {
    // Describes the way back for the result; performUndo itself takes its paths from the entry.
    const RenameProposal reverse(entry.destinationURL, entry.sourceURL.lastPathComponent(), true,
                                 "Undo", std::nullopt, entry.sourceURL.deletingLastPathComponent());
    if (journal == nullptr) {
        std::lock_guard lock(RenameJournal::processLock());
        return performUndo(entry, reverse, nullptr);
    }
    // When called from the undo of a whole operation, this access is nested in the one already
    // held. performUndo reports its own failures, so the catch is left with trouble in gaining
    // access.
    try {
        return journal->withExclusiveAccess([&] { return performUndo(entry, reverse, journal); });
    } catch (const std::exception&) {
        return notMoved(reverse, "Änderungsprotokoll nicht verfügbar: " + currentError().description);
    }
}

RenameFailure RenameExecutor::failure(int errnoValue, const support::FileURL& source) {
    using Kind = RenameFailure::Kind;
    switch (errnoValue) {
    case EPERM:
    case EACCES:
    case EROFS: return RenameFailure(Kind::permissionDenied);
    case ENOENT:
        // The same error number arises for a missing source and for a missing target folder;
        // looking at the source tells which one it was.
        return RenameFailure(support::entryExists(source.path()) ? Kind::destinationFolderMissing
                                                                 : Kind::sourceMissing);
    // ENOTEMPTY is how some systems report a target that is a folder with contents.
    case EEXIST:
    case ENOTEMPTY: return RenameFailure(Kind::destinationExists);
    case EXDEV: return RenameFailure(Kind::crossVolume);
    default: return RenameFailure::system(errnoValue);
    }
}

}  // namespace file_renaming
