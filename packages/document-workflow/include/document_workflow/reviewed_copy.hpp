#pragma once
// Saves a copy of a prepared file (for example a smaller version of a
// document) only while the document and the prepared file are still the
// bytes that were reviewed.
#include <functional>
#include <string>

#include "support/file_url.hpp"

namespace document_workflow::ReviewedCopy {

// Creates `to` as a copy of `from` and never replaces an existing entry.
using Copier = std::function<void(const support::FileURL& from, const support::FileURL& to)>;

// The copy is written under a temporary name in the destination's folder,
// synced, and then renamed into place without replacing, so no partial file
// ever stands under the final name; the folder is synced last.
void copyExclusively(const support::FileURL& from, const support::FileURL& to);

// Throws Cocoa 256 when the source or the prepared file changed since review
// (nothing written), the copy's error (Cocoa 516 for an existing
// destination), and Cocoa 512 when the written copy does not match
// `preparedDigest`; that copy is left in place.
void save(const support::FileURL& source, const std::string& sourceDigest,
          const support::FileURL& prepared, const std::string& preparedDigest,
          const support::FileURL& destination, const Copier& copy = copyExclusively);

}  // namespace document_workflow::ReviewedCopy
