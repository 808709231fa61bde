#pragma once
// What a step that stopped may leave beside its destination (a copy's
// staged file, or that file under the cleanup quarantine name) and the
// proofs that discard and undo share: that such a file is the step's own
// and holds nothing that is not still elsewhere, and that a prepared move
// never happened.
#include <optional>
#include <string>

#include "document_filing/filing_records.hpp"
#include "support/file_url.hpp"

namespace document_filing {

struct OwnedLeftover {
    support::FileURL url;
    std::string identity;
    std::string fingerprint;
    // Proven by the identity and digest the step recorded when it was
    // prepared, rather than by its bytes.
    bool recorded = false;
};

// The regular file at `url` when it is the step's own: it carries the
// identity and digest of the step's recorded prepared evidence, or,
// unrecorded (the process died while copying), its bytes are the leading
// part, or all, of the step's source, which itself still has the step's
// expected digest. None when neither can be shown; a symbolic link in the
// file's folder is passed up as an error.
std::optional<OwnedLeftover> proveOwnLeftover(const FilingStep& step, const support::FileURL& url);

// Whether an entry is at `url`, after the folder was checked for links. A
// missing path (ENOENT, ENOTDIR) is told apart from one that cannot be
// examined, which is passed up: only the former is proof of absence.
bool checkedPathExists(const support::FileURL& url);

// Any of the prepared evidence fields is recorded.
bool recordsPreparedEvidence(const FilingStep& step);
// Clears them: the step no longer names a prepared file.
void forgetPreparedEvidence(FilingStep& step);

// A prepared move changed nothing as long as the document is still in its
// place as the file that was prepared: a rename is one step. Any failure to
// show it answers no.
bool moveNeverHappened(const FilingStep& step);

// A move blocked once it had moved the document: nothing is left for a
// forward pass to do, and the document may be back in its place by the
// user's hand.
bool heldAfterItMoved(const FilingStep& step);

bool samePath(const support::FileURL& a, const support::FileURL& b);

// Whether `part` holds exactly the first bytes of `whole` (all of them when
// the sizes are equal). Neither is followed through a link.
bool isLeadingPartOf(const support::FileURL& part, const support::FileURL& whole);

}  // namespace document_filing
