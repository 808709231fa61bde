#pragma once
// What undo must know before a filed file goes: that a missing output was
// really removed by the user, and that the document's bytes stay somewhere
// the user can find them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "document_filing/filing_records.hpp"
#include "support/unique_fd.hpp"
#include "watched_removal.hpp"

namespace document_filing {

// The identity of a folder as the records keep it (which file system, which
// folder on it); none where it cannot be read.
std::optional<std::string> folderIdentity(const support::FileURL& folder);

// Whether the step's output was removed by the user: nothing is at its
// name, and the folder it was filed into is still there, on the file
// system it was filed to (recognised by what survives a remount; records
// made before that was kept compare the device). A missing name in a
// folder that is gone, unmounted or on another file system proves nothing:
// that fails with destinationFolderUnavailable. An entry that cannot be
// examined is passed up.
bool outputRemovedByUser(const FilingStep& step);
// The folder part of that proof: the folder filed into is there, on the
// file system it was filed to; fails with destinationFolderUnavailable.
// Where it is away, no missing file of the step's proves anything.
void requireFolderFiledInto(const FilingStep& step);

// Whether the file at `url` holds what a move step moved: the bytes it was
// filed with, or those the move carried where an editor saved over the
// document while it was being filed.
bool carriesMovedBytes(const FilingStep& step, const support::FileURL& url);
// The same for a digest already taken.
bool isMovedDigest(const FilingStep& step, const std::string& digest);

// The folder the document was filed from, opened and proven once, where
// undo puts the document back: a folder, and that very folder on the same
// file system (by the folder identity the filing recorded; in records made
// before it was kept, by the device the move recorded with the document),
// not a bare mount point or a folder made anew. Everything undo writes
// there goes through the descriptor answered, so a folder unmounted or
// replaced meanwhile never receives the document. Fails with
// documentFolderUnavailable, or documentNotWrittenBack where the system
// refuses to open it.
support::UniqueFd openFolderFiledFrom(const FilingOperation& operation, const std::vector<FilingStep>& steps);

// The same, where the folder cannot be proven refusing with a visible
// file of the operation's own that holds the approved bytes (the moved
// document where it lies, else a filed copy), for the user to put back.
support::UniqueFd openFolderNamingAFile(const FilingOperation& operation, const std::vector<FilingStep>& steps);

// Whether a regular file in `place` holds exactly the bytes of `digest`,
// looked at as undo looks at the document's place.
bool bytesStandInPlace(const support::FileURL& place, const std::string& digest);

// Inside a handler: a system's refusal while the document is put back into
// its folder becomes documentNotWrittenBack naming that folder; the
// engine's own errors pass as they are.
[[noreturn]] void rethrowAsNotWrittenBack(const support::FileURL& folder);

// Whether the document's bytes stand in its place: a regular file there
// holds the digest it was filed with, the bytes its move carried, or the
// bytes of a filed copy (what undo writes back where only a compressed
// copy was left). A file is the document only by its bytes.
bool documentBytesInPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps);

// Whether the place holds what undo takes for the document before the
// filed files go: the original's approved bytes, or a filed copy's only
// where no file of the operation's own holds the original any more.
bool documentStandsInPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps);

// Before undo removes any file of the operation's own that holds the filed
// bytes: the document's bytes must stand in its place, as the one rule of
// documentStandsInPlace tells them (for a file about to go, also that
// file's own bytes), and be on disk there: whatever file stands there as
// the document, the one that never left included, has its data and then
// its folder synced first (a sync refused on a file system mounted
// read-only excepted). A version a move carried that differs from them is
// the user's, not the document. Where
// nothing stands there, the document is written back there from a file of
// the operation's own whose bytes are proven (a filed copy, one in its undo
// quarantine or a staged copy, the document's own bytes first): into a new
// hidden sibling, synced, its digest checked, then renamed exclusively into
// place, all inside the folder it was filed from; where the document stands
// there cut short (a file its writer never synced, after a power cut: the
// very file the filing recorded, by its inode and generation, neither
// modified nor changed since the record, its bytes the first bytes of the
// original, fewer of them), the original written back takes its place in
// one exchange and the part goes: proven so once more right before the
// exchange, and after it (which sets its change time) still that file with
// the size and modification time the look saw. Any other file there,
// however few of the original's first bytes it holds, is the user's,
// perhaps still being written, or written with its time set back. A hidden
// sibling an interrupted write-back left is finished, or removed where it
// is not the only file holding the document. Answers whether the document's bytes stand in its
// place; false only where no file of the operation's own holds filed bytes,
// so nothing is left that undo could remove. Fails, touching nothing, where
// another file or a folder stands in the place (documentPlaceTaken), the
// folder is not the one filed from (documentFolderUnavailable), or the copy
// cannot be written (documentNotWrittenBack).
bool keepDocumentInItsPlace(const FilingOperation& operation, const std::vector<FilingStep>& steps);

// A hidden file of a step's (its staged copy, or that in its cleanup
// quarantine) that holds the document's recorded digest, though no record
// proves it the step's own: the power failed right after the step staged
// it, and the record of it was lost with the document's unsynced bytes.
// Where the document is not whole in its place (gone, or cut short), it is
// written back from that file, as keepDocumentInItsPlace writes it back
// from a file in hand; the file then holds nothing the document does not,
// and is proven by its bytes like any staged copy no record names. Answers
// whether the document's bytes stand in its place now; false, touching
// nothing, where the file does not hold the document's digest. Fails as
// keepDocumentInItsPlace does.
bool putDocumentBackFrom(const FilingOperation& operation, const std::vector<FilingStep>& steps,
                         const support::FileURL& file);

// Where the bytes in hand were written: the new file's identity and name.
struct KeptBytes {
    std::string identity;
    support::FileURL url;
};
// Writes the bytes in hand into a new file at `target`, visible, never
// replacing anything: through the held file's own former (hidden) name,
// synced and checked, then renamed exclusively to `target`; where `target`
// is taken meanwhile it stays under that hidden name.
KeptBytes writeHeldBytes(const HeldFile& held, const support::FileURL& target);

// The look at the document's place around the removal of a file that holds
// the filed bytes: right before its name goes, after its last read, the
// document is kept in its place as above (written back from the file itself
// where no other file of the operation's is left); right after, the place is looked at again,
// and where it changed meanwhile (the user removed the document or saved
// other bytes over it) the document is written back from the bytes still in
// hand, or, where that cannot be, `keepHeld` writes them under a visible
// name and the undo refuses.
class DocumentPlaceWatch final : public RemovalWatch {
public:
    DocumentPlaceWatch(const FilingOperation& operation, const std::vector<FilingStep>& steps,
                       std::function<void(const HeldFile&)> keepHeld, std::function<void()> afterLook = {});
    void beforeUnlink(const HeldFile& file) override;
    void afterUnlink(const HeldFile& file) override;
    // Whether the look before the unlink refused, keeping the file.
    bool keptTheFile() const noexcept { return keptTheFile_; }
    // Whether the name went and the look right after found the document's
    // place as it should be: the file is removed, even where the removal
    // fails afterwards (its folder's sync).
    bool removedTheFile() const noexcept { return removedTheFile_; }

private:
    const FilingOperation& operation_;
    const std::vector<FilingStep>& steps_;
    std::function<void(const HeldFile&)> keepHeld_;
    std::function<void()> afterLook_;
    std::optional<struct stat> seen_;
    bool keptTheFile_ = false;
    bool removedTheFile_ = false;
};

}  // namespace document_filing
