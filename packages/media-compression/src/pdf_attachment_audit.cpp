/*
 * Walks the objects reachable from a PDF catalog and accepts it only if no attachment turns up
 * beyond those already known. auditCatalog handles the top-level keys, then auditObject and its
 * array and dictionary variants recurse through the rest. The visited sets end cycles and repeated
 * work, while the node count and depth bound the walk. A single false result, whether from a
 * finding, an unreadable object or a limit, ends the audit.
 */
#include "pdf_attachment_audit.hpp"

#include <string>
#include <string_view>

#include "media_compression/pdf_embedded_file_inventory.hpp"

namespace media_compression::embedded_files {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Inventory = PDFEmbeddedFileInventory;

bool hasName(const PdfObj& dictionary, std::string_view key, std::string_view expected) {
    const auto value = dictionary.get(key);
    const auto name = value ? value->name() : std::nullopt;
    return name && *name == expected;
}

class AttachmentAudit {
public:
    // Keeps references only, so both arguments must outlive the audit; auditOnlyKnownAttachments
    // uses it as a temporary within one call.
    AttachmentAudit(const PdfObj& tree, const std::set<std::uintptr_t>& embeddedStreams)
        : tree_(tree), embeddedStreams_(embeddedStreams) {}

    bool auditCatalog(const PdfObj& catalog) {
        const auto identity = pdfmodel::objectIdentity(catalog);
        if (!identity) return false;
        if (embeddedStreams_.contains(*identity)) return true;
        // Marked up front, so a link back to the catalog ends there and its skipped AF entry is
        // not met again as a forbidden key.
        visitedDictionaries_.insert(*identity);
        nodes_ = 1;
        const auto entries = pdfmodel::rawEntries(catalog);
        if (!entries) return false;
        for (const auto& [key, value] : *entries) {
            // The catalog's /AF was checked against the tree already.
            if (key == "AF") continue;
            if (key == "Names") {
                if (!auditNames(value)) return false;
                continue;
            }
            if (!auditEntry(key, value, 0)) return false;
        }
        return true;
    }

private:
    bool auditNames(const PdfObj& names) {
        const auto entries = pdfmodel::rawEntries(names);
        if (!names.is(PdfType::dictionary) || !entries) return false;
        for (const auto& [key, value] : *entries) {
            if (key == "EmbeddedFiles") {
                // The very tree the inventory walked, not entered again.
                if (pdfmodel::objectIdentity(value) != pdfmodel::objectIdentity(tree_)) return false;
                continue;
            }
            // Depth 2 because the catalog is at 0 and its Names dictionary at 1.
            if (!auditObject(value, 2)) return false;
        }
        return true;
    }

    // One entry of a dictionary at `depth`.
    bool auditEntry(const std::string& key, const PdfObj& value, int depth) {
        // The key alone is enough to fail, whatever its value holds. The catalog's own AF does not
        // come through here.
        if (key == "AF" || key == "EF" || key == "RF") return false;
        return auditObject(value, depth + 1);
    }

    bool auditObject(const PdfObj& value, int depth) {
        ++nodes_;
        if (depth > Inventory::kMaximumAuditDepth || nodes_ > Inventory::kMaximumAuditNodes) return false;
        const auto kind = value.type();
        if (!kind) return false;
        if (*kind == PdfType::array) return auditArray(value, depth);
        if (*kind == PdfType::dictionary || *kind == PdfType::stream) return auditDictionary(value, *kind, depth);
        return true;
    }

    bool auditArray(const PdfObj& array, int depth) {
        const auto identity = pdfmodel::objectIdentity(array);
        const auto count = array.arraySize();
        if (!identity || !count) return false;
        // An array seen before was checked already or is still being checked further up. Had it
        // failed, the audit would have ended, so true is right here.
        if (!visitedArrays_.insert(*identity).second) return true;
        for (std::size_t index = 0; index < *count; ++index) {
            const auto element = array.at(index);
            if (!element || !auditObject(*element, depth + 1)) return false;
        }
        return true;
    }

    bool auditDictionary(const PdfObj& object, PdfType kind, int depth) {
        // Second count for the same object, after the one in auditObject, so a dictionary or
        // stream uses two nodes of the limit.
        ++nodes_;
        if (nodes_ > Inventory::kMaximumAuditNodes) return false;
        // A stream is identified by its dictionary, so the visited set and embeddedStreams are
        // both searched with that identity.
        const auto dictionary = kind == PdfType::stream ? object.streamDictionary() : std::optional<PdfObj>(object);
        const auto identity = dictionary ? pdfmodel::objectIdentity(*dictionary) : std::nullopt;
        if (!identity) return false;
        if (!visitedDictionaries_.insert(*identity).second) return true;
        // Must come before the Type test below, which would reject a known stream marked
        // EmbeddedFile. Its entries are not walked.
        if (embeddedStreams_.contains(*identity)) return true;
        if (hasName(*dictionary, "Type", "EmbeddedFile") || hasName(*dictionary, "Subtype", "FileAttachment"))
            return false;
        const auto entries = pdfmodel::rawEntries(*dictionary);
        if (!entries) return false;
        for (const auto& [key, value] : *entries)
            if (!auditEntry(key, value, depth)) return false;
        return true;
    }

    const PdfObj& tree_;
    const std::set<std::uintptr_t>& embeddedStreams_;
    std::set<std::uintptr_t> visitedDictionaries_;
    std::set<std::uintptr_t> visitedArrays_;
    std::int64_t nodes_ = 0;
};

}  // namespace

bool auditOnlyKnownAttachments(const PdfObj& catalog, const PdfObj& tree,
                               const std::set<std::uintptr_t>& embeddedStreams) {
    return AttachmentAudit(tree, embeddedStreams).auditCatalog(catalog);
}

}  // namespace media_compression::embedded_files
