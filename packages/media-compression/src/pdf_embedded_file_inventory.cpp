/*
 * Lists the files embedded in a PDF with their metadata and payload digests, or reports that there
 * are none or that the document is unsupported. Collector walks the name tree, turns each key and
 * file specification into a record, and reads and hashes the streams behind it. On the way it
 * gathers the identities of specifications and streams, which the later checks of the catalog
 * compare against, so the walk must come first. A failure in any entry rejects the whole document,
 * and no partial list is returned.
 */
#include "media_compression/pdf_embedded_file_inventory.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "media_compression/pdf_bounded_stream_data.hpp"
#include "pdf_attachment_audit.hpp"
#include "pdf_embedded_file_metadata.hpp"
#include "support/sha256.hpp"

namespace media_compression {
namespace {

using pdfmodel::PdfObj;
using pdfmodel::PdfType;
using Inventory = PDFEmbeddedFileInventory;
using Payload = Inventory::Payload;
using Record = Inventory::Record;

// One inspection: what the name tree yields, and every budget it spends.
class Collector {
public:
    explicit Collector(PdfObj tree) : embeddedNameTree_(std::move(tree)) {}

    // A tree that is well formed but yields no record also fails, so an empty tree is reported as
    // unsupported, not as having no files.
    bool collectTree() { return collect(embeddedNameTree_, 0) && !records_.empty(); }

    // The catalog's /AF must list each file specification of the tree once,
    // and nothing else.
    bool validateCatalogAF(const PdfObj& catalog) const {
        const auto array = catalog.get("AF");
        const auto count = array ? array->arraySize() : std::nullopt;
        // fileSpecs_ is a set of identities, so a specification that stands under two keys of the
        // tree counts once here.
        if (!count || *count != fileSpecs_.size()) return false;
        std::set<std::uintptr_t> listed;
        for (std::size_t index = 0; index < *count; ++index) {
            const auto element = array->at(index);
            if (!element || !element->is(PdfType::dictionary)) return false;
            const auto identity = pdfmodel::objectIdentity(*element);
            // Refusing repeats matters because the count alone would accept one file listed twice
            // in place of another.
            if (!identity || !listed.insert(*identity).second) return false;
        }
        return listed == fileSpecs_;
    }

    bool auditOnlyKnownAttachments(const PdfObj& catalog) const {
        return embedded_files::auditOnlyKnownAttachments(catalog, embeddedNameTree_, embeddedStreams_);
    }

    // Moves the records out, so it has to be the last call on the collector.
    std::vector<Record> sortedRecords() {
        // Hexadecimal keys sort like the raw key bytes; equal keys keep
        // the tree's order.
        std::stable_sort(records_.begin(), records_.end(),
                         [](const Record& a, const Record& b) { return a.nameTreeKey < b.nameTreeKey; });
        return std::move(records_);
    }

private:
    bool collect(const PdfObj& node, int depth) {
        ++nodes_;
        // The root has depth 0 and a node exactly at the maximum depth is still accepted.
        // collectRecord() adds file specifications to the same node count, so the limit covers
        // both.
        if (depth > Inventory::kMaximumTreeDepth || nodes_ > Inventory::kMaximumNodes) return false;
        const auto identity = pdfmodel::objectIdentity(node);
        // A node met again is a cycle, or one node shared by two parents.
        if (!identity || !visitedTrees_.insert(*identity).second) return false;

        const auto names = node.get("Names");
        const auto kids = node.get("Kids");
        if (names && names->is(PdfType::array)) {
            const auto count = names->arraySize();
            // A node with both arrays is refused, as is an odd count: the array holds keys and
            // values in turn, so four elements make two pairs, starting at 0 and 2.
            if ((kids && kids->is(PdfType::array)) || !count || *count % 2 != 0) return false;
            for (std::size_t index = 0; index < *count; index += 2) {
                const auto key = names->at(index);
                const auto fileSpec = names->at(index + 1);
                if (!key || !fileSpec || !key->is(PdfType::string) || !fileSpec->is(PdfType::dictionary))
                    return false;
                auto keyText = metadata_.rawString(*key);
                if (!keyText) return false;
                auto record = collectRecord(std::move(*keyText), *fileSpec);
                if (!record) return false;
                records_.push_back(std::move(*record));
            }
            return true;
        }
        const auto count = kids ? kids->arraySize() : std::nullopt;
        // A node without names must have at least one kid, so a dead end in the tree is an error
        // and not an empty branch.
        if (!count || *count == 0) return false;
        for (std::size_t index = 0; index < *count; ++index) {
            const auto kid = kids->at(index);
            if (!kid || !kid->is(PdfType::dictionary) || !collect(*kid, depth + 1)) return false;
        }
        return true;
    }

    std::optional<Record> collectRecord(std::string nameTreeKey, const PdfObj& fileSpec) {
        // Payloads are shared only within one file specification. A stream used by two
        // specifications is read again and charged to the total twice.
        fileSpecPayloads_.clear();
        ++nodes_;
        if (nodes_ > Inventory::kMaximumNodes || records_.size() >= Inventory::kMaximumRecords) return std::nullopt;
        // An absent name compares unequal too, so a specification without /Type is refused along
        // with one of another type.
        if (metadata_.limitedName(fileSpec, "Type") != "Filespec") return std::nullopt;

        Record record;
        record.nameTreeKey = std::move(nameTreeKey);
        const auto fileName = fileSpec.get("F");
        auto fileNameText = fileName ? metadata_.rawString(*fileName) : std::nullopt;
        if (!fileNameText) return std::nullopt;
        record.fileName = std::move(*fileNameText);
        auto relationship = metadata_.limitedName(fileSpec, "AFRelationship");
        if (!relationship) return std::nullopt;
        record.relationship = std::move(*relationship);
        auto fileSpecMetadata = metadata_.dictionaryMetadata(fileSpec, {"EF"}, 0);
        if (!fileSpecMetadata) return std::nullopt;
        record.fileSpecMetadata = std::move(*fileSpecMetadata);

        const auto ef = fileSpec.get("EF");
        if (!ef || !ef->is(PdfType::dictionary)) return std::nullopt;
        // Unlike /F, this name is optional: a missing or non-string /UF does not refuse the
        // record.
        if (const auto unicodeName = fileSpec.get("UF"); unicodeName && unicodeName->is(PdfType::string))
            record.unicodeFileName = metadata_.rawString(*unicodeName);
        const auto efEntries = pdfmodel::rawEntries(*ef);
        if (!efEntries) return std::nullopt;
        // Any other key would name a stream that the loop below does not read, so the record is
        // refused.
        for (const auto& entry : *efEntries)
            if (entry.first != "F" && entry.first != "UF") return std::nullopt;
        // /F is read first, so its payload is at the front of the list, and the check after the
        // loop can tell from the first element whether it was present.
        for (const char* mapping : {"F", "UF"}) {
            const auto stream = ef->get(mapping);
            if (!stream) continue;
            auto payload = collectPayload(mapping, *stream);
            if (!payload) return std::nullopt;
            record.payloads.push_back(std::move(*payload));
        }
        if (record.payloads.empty() || record.payloads.front().mapping != "F") return std::nullopt;
        // Two separate streams are accepted only if their decoded bytes have the same digest; a
        // file whose content depends on the key used is refused.
        for (const auto& payload : record.payloads)
            if (payload.digest != record.payloads.front().digest) return std::nullopt;

        const auto identity = pdfmodel::objectIdentity(fileSpec);
        if (!identity) return std::nullopt;
        // Added only once the record is complete, for validateCatalogAF() to compare with the
        // catalog's /AF.
        fileSpecs_.insert(*identity);
        return record;
    }

    std::optional<Payload> collectPayload(const std::string& mapping, const PdfObj& stream) {
        const auto dictionary = stream.streamDictionary();
        // The identity is that of the stream's dictionary. The same value goes into
        // embeddedStreams_ for the attachment audit.
        const auto identity = dictionary ? pdfmodel::objectIdentity(*dictionary) : std::nullopt;
        if (!identity) return std::nullopt;
        // /F and /UF naming one stream: read and counted once.
        if (const auto known = fileSpecPayloads_.find(*identity); known != fileSpecPayloads_.end()) {
            Payload payload = known->second;
            // The copy keeps the digest and metadata, and only the key it was reached by changes.
            payload.mapping = mapping;
            return payload;
        }
        if (metadata_.limitedName(*dictionary, "Type") != "EmbeddedFile") return std::nullopt;
        // The copy decodes every filter but a final picture codec: a payload
        // left JPEG-encoded would be compared by bytes a recompression may
        // change, so it is refused.
        const auto copied = PDFBoundedStreamData::copy(stream, Inventory::kMaximumPayloadBytes,
                                                       Inventory::kMaximumPayloadBytes);
        if (!copied || copied->format != PDFDataFormat::raw) return std::nullopt;
        const auto size = static_cast<std::int64_t>(copied->data.size());
        // Compared with what is left of the total, so the sum cannot overflow. If the total were
        // 100 and 70 were used, a payload of 30 would pass and one of 31 would not.
        if (size > Inventory::kMaximumTotalPayloadBytes - totalPayloadBytes_) return std::nullopt;
        if (!declaredPayloadSizeMatches(*dictionary, size)) return std::nullopt;

        Payload payload;
        payload.mapping = mapping;
        auto params = metadata_.dictionaryMetadata(*dictionary, {"Length", "Filter"}, 0);
        if (!params) return std::nullopt;
        payload.params = std::move(*params);
        if (dictionary->has("Subtype")) {
            payload.subtype = metadata_.limitedName(*dictionary, "Subtype");
            // A missing /Subtype is accepted, but one that is present and cannot be read as a name
            // refuses the payload.
            if (!payload.subtype) return std::nullopt;
        }
        // The digest is taken over decoded bytes, so the same file stored with different
        // compression gets the same digest.
        payload.digest = support::sha256Hex(copied->data);

        // The total and both lookups change only after every check has passed.
        totalPayloadBytes_ += size;
        fileSpecPayloads_.emplace(*identity, payload);
        embeddedStreams_.insert(*identity);
        return payload;
    }

    // Leaving out /Params or its /Size is accepted, since nothing is then claimed. A declared size
    // must equal the decoded length: 1200 against 1199 decoded bytes is refused, as is a /Params
    // that is no dictionary.
    static bool declaredPayloadSizeMatches(const PdfObj& dictionary, std::int64_t actual) {
        const auto params = dictionary.get("Params");
        if (!params) return true;
        if (!params->is(PdfType::dictionary)) return false;
        const auto size = params->get("Size");
        if (!size) return true;
        return size->integer() == actual;
    }

    PdfObj embeddedNameTree_;
    std::vector<Record> records_;
    std::set<std::uintptr_t> fileSpecs_;
    std::set<std::uintptr_t> embeddedStreams_;
    std::int64_t nodes_ = 0;
    embedded_files::MetadataText metadata_;
    std::int64_t totalPayloadBytes_ = 0;
    std::map<std::uintptr_t, Payload> fileSpecPayloads_;
    // Kept for the whole walk and not just the current path, which is why a node shared by two
    // branches is refused like a cycle.
    std::set<std::uintptr_t> visitedTrees_;
};

}  // namespace

PDFEmbeddedFileInventory PDFEmbeddedFileInventory::inspect(const std::optional<PdfObj>& catalog) {
    if (!catalog || !catalog->is(PdfType::dictionary)) return unsupported();
    const auto names = catalog->get("Names");
    const auto tree = names && names->is(PdfType::dictionary) ? names->get("EmbeddedFiles") : std::nullopt;
    if (tree && tree->is(PdfType::dictionary)) {
        Collector collector(*tree);
        // The order is needed: collectTree() fills the sets that the next two checks read, and the
        // short circuit skips them when the walk fails.
        if (!collector.collectTree() || !collector.validateCatalogAF(*catalog) ||
            !collector.auditOnlyKnownAttachments(*catalog))
            return unsupported();
        return verified(collector.sortedRecords());
    }
    // An /EmbeddedFiles entry that is no dictionary is no proof that the
    // document carries no files.
    if (tree) return unsupported();
    // An /AF entry without a name tree points to files that were not inspected, so "none" is
    // answered only when both are absent.
    return catalog->has("AF") ? unsupported() : none();
}

}  // namespace media_compression
