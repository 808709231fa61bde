#pragma once
// The last step of the embedded-file inventory: a bounded walk of all the
// catalog reaches, which fails on any attachment the name tree does not
// account for (an /AF, /EF or /RF entry, an /EmbeddedFile stream, a file
// attachment annotation).
#include <cstdint>
#include <set>

#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression::embedded_files {

// `tree` is the /EmbeddedFiles dictionary the inventory walked; it is not
// entered again, and neither is any of `embeddedStreams` (the identities of
// the tree's payload stream dictionaries).
bool auditOnlyKnownAttachments(const pdfmodel::PdfObj& catalog, const pdfmodel::PdfObj& tree,
                               const std::set<std::uintptr_t>& embeddedStreams);

}  // namespace media_compression::embedded_files
