/*
 * Turns a content revision into one flat JSON object, so source and published revisions print in
 * the same shape.
 */
#include "revision_json.hpp"

namespace vzdev {

support::Json revisionJson(const media_compression::PDFCompressionContentRevision& revision) {
    return {{"size", revision.size},
            {"modificationNanoseconds", revision.modificationNanoseconds},
            {"device", revision.device},
            {"inode", revision.inode},
            {"contentDigest", revision.contentDigest}};
}

}  // namespace vzdev
