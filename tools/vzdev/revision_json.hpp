#pragma once
// A file's content revision as the subcommands print it: its five fields
// under their own names.
#include "media_compression/pdf_compression_content_revision.hpp"
#include "support/json.hpp"

namespace vzdev {

support::Json revisionJson(const media_compression::PDFCompressionContentRevision& revision);

}  // namespace vzdev
