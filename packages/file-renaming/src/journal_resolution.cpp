/*
 * Decides from the disk what became of a rename or undo that the journal does not show as
 * finished. It gathers which of the two paths exist and which still hold the recorded file, then
 * maps that to an answer: no entry means the record can be dropped, a changed state means the
 * outcome is known, and an unchanged entry means the disk does not settle it. Nothing is moved or
 * written here; the caller acts on the answer.
 */
#include "file_renaming/journal_resolution.hpp"

#include <dirent.h>
#include <fcntl.h>

#include "case_folding.hpp"
#include "support/file_manager.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace file_renaming {
namespace {

// A file that cannot be read counts as not matching, so one unreadable path leaves the entry
// undecided instead of aborting the whole reconciliation.
std::optional<RenameFingerprint> fingerprintIfReadable(const support::FileURL& url) {
    try {
        return RenameFingerprint::capture(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct DiskState {
    bool sourceExists = false;
    bool destinationExists = false;
    bool sourceMatches = false;
    bool destinationMatches = false;
    bool caseOnly = false;
};

// Existence follows links but capture refuses them, so a link to a live file counts as existing
// and not matching.
DiskState observe(const RenameJournalEntry& entry) {
    DiskState state;
    state.sourceExists = support::existsFollowingLinks(entry.sourceURL.path());
    state.destinationExists = support::existsFollowingLinks(entry.destinationURL.path());
    if (state.sourceExists) {
        auto fingerprint = fingerprintIfReadable(entry.sourceURL);
        state.sourceMatches = fingerprint && *fingerprint == entry.fingerprint;
    }
    if (state.destinationExists) {
        auto fingerprint = fingerprintIfReadable(entry.destinationURL);
        state.destinationMatches = fingerprint && *fingerprint == entry.fingerprint;
    }
    state.caseOnly = equalIgnoringCase(entry.sourceURL.path(), entry.destinationURL.path());
    return state;
}

RenameJournalEntry withState(RenameJournalEntry entry, RenameJournalState state) {
    entry.state = state;
    return entry;
}

}  // namespace

std::optional<RenameJournalEntry> resolvedJournalEntry(const RenameJournalEntry& entry) {
    const DiskState disk = observe(entry);
    // On a volume that ignores case both paths reach the same file, so only
    // the spelling the folder lists tells whether the rename happened.
    auto listed = [](const support::FileURL& url) { return actualJournalNameMatches(url); };

    // For a.txt to b.txt: the recorded file at b.txt with a.txt gone gives completed, while the
    // recorded file still at a.txt means the move never took place and the entry is dropped.
    if (entry.state == RenameJournalState::pending) {
        if (disk.caseOnly && disk.sourceMatches && listed(entry.sourceURL)) return std::nullopt;
        if (disk.destinationMatches && (disk.caseOnly || !disk.sourceExists))
            return withState(entry, RenameJournalState::completed);
        if (disk.sourceMatches) return std::nullopt;
        return entry;
    }

    // Both spellings may match the same file here, so a match counts only together with the listed
    // name. If neither spelling is listed, the entry stays as it is.
    if (disk.caseOnly) {
        if (disk.sourceMatches && listed(entry.sourceURL))
            return withState(entry, RenameJournalState::undone);
        if (disk.destinationMatches && listed(entry.destinationURL))
            return withState(entry, RenameJournalState::completed);
        return entry;
    }
    // An undo counts as done only once the later name is free; if some other file sits there, the
    // entry stays unsettled.
    if (disk.sourceMatches && !disk.destinationExists)
        return withState(entry, RenameJournalState::undone);
    if (disk.destinationMatches) return withState(entry, RenameJournalState::completed);
    return entry;
}

bool actualJournalNameMatches(const support::FileURL& url) {
    const std::string name = url.lastPathComponent();
    support::UniqueFd folder(support::openCloexec(url.deletingLastPathComponent().path().c_str(),
                                                  O_RDONLY | O_DIRECTORY));
    if (!folder) return false;
    DIR* listing = ::fdopendir(folder.get());
    // Ownership has not passed on yet, so the descriptor is still closed by folder.
    if (listing == nullptr) return false;
    folder.release();  // closedir closes it now
    bool found = false;
    while (const dirent* item = ::readdir(listing)) {
        std::string_view listedName = item->d_name;
        if (listedName == "." || listedName == "..") continue;
        // Letter case is not folded, since it is the very thing in question. Composed and
        // decomposed spellings of an accented letter do count as equal; names that are not UTF-8
        // must match byte for byte.
        if (listedName == name || (support::isValidUTF8(listedName) && support::isValidUTF8(name) &&
                                   support::canonicallyEqual(listedName, name))) {
            found = true;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

}  // namespace file_renaming
