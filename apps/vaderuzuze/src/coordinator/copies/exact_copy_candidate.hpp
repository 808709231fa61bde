#pragma once
// One readable inbox file offered for exact-copy confirmation, with the
// content fingerprint taken while its stamp held still. Files whose content
// revision texts are equal are candidates for one another.
#include <cstdint>
#include <string>

#include "file_renaming/rename_fingerprint.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze {

struct ExactCopyCandidate {
    // Standardized; a candidate is known by its URL.
    support::FileURL url;
    file_renaming::RenameFingerprint fingerprint;
};

// "sha256:" + lower-case hexadecimal digest + ":" + byte count in decimal:
// the form in which a confirmation records each side's content.
std::string contentRevisionText(const std::string& digest, std::int64_t byteCount);
std::string contentRevisionText(const file_renaming::RenameFingerprint& fingerprint);

}  // namespace vaderuzuze
