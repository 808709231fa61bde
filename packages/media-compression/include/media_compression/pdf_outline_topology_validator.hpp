#pragma once
// Whether a document's outline (bookmark) tree is consistently linked:
// every item points back to its parent, siblings are doubly linked, each
// parent's /First and /Last are the ends of its child chain, and every
// /Count agrees with the visible descendants. Links are compared by object
// identity, so an equal copy of a parent is not the parent. At most 4,096
// items and 33 levels (top-level items are level 0) are visited.
#include <cstdint>

namespace media_compression {

namespace pdfmodel {
class Document;
}

namespace PDFOutlineTopologyValidator {

inline constexpr std::int64_t kMaximumItems = 4096;
inline constexpr int kMaximumDepth = 32;

// True when the catalog has no /Outlines or a well-formed tree; false for
// every inconsistency, limit, or object qpdf cannot read. Never throws.
bool validate(const pdfmodel::Document& document) noexcept;

}  // namespace PDFOutlineTopologyValidator
}  // namespace media_compression
