#pragma once
// Whether a tagged document's content still leads back to its logical
// structure: the /StructParents keys of pages and forms and the
// /StructParent keys of annotations and XObjects are unique, the structure
// tree is a tree whose elements name their parent by /P (by identity), and
// the structure root's /ParentTree is a sound number tree holding every
// expected key with a value of the right shape that names reachable
// elements only. Bounded by 4,096 nodes and depth 32 for both trees
// together, 4,096 annotations per page, 4,096 XObject entries per resource
// dictionary and 4,096 XObject visits per document.
#include <cstdint>

#include "media_compression/pdf_compression_cancellation_context.hpp"

namespace media_compression {

namespace pdfmodel {
class Document;
}

namespace PDFTaggedStructureParentValidator {

inline constexpr std::int64_t kMaximumNodes = 4096;
inline constexpr int kMaximumDepth = 32;
inline constexpr std::int64_t kMaximumAnnotations = 4096;
inline constexpr std::int64_t kMaximumXObjects = 4096;

// True for an untagged document and for an intact linkage; false for every
// problem, every exceeded limit, an object qpdf cannot read, and
// cancellation (the caller checks cancellation itself afterwards). Never
// throws.
bool validate(const pdfmodel::Document& document, const PDFCompressionCancellationContext& cancellation) noexcept;

}  // namespace PDFTaggedStructureParentValidator
}  // namespace media_compression
