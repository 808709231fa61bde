#pragma once
// What a copy step that stopped may leave beside its destination (its
// staged file, or that file under the cleanup quarantine name) and the
// proof that such a file is the step's own and holds nothing that is not
// still elsewhere.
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

// Whether `part` holds exactly the first bytes of `whole` (all of them when
// the sizes are equal). Neither is followed through a link.
bool isLeadingPartOf(const support::FileURL& part, const support::FileURL& whole);

}  // namespace document_filing
