#pragma once
// What a document carries as embedded files, in a form two documents can be
// compared by: `verified` when every file of the catalog's /EmbeddedFiles
// name tree is accounted for (names, relationship, file-specification
// metadata and the SHA-256 of each decoded payload), the catalog's /AF lists
// exactly the tree's file specifications, and nothing else the catalog
// reaches is an attachment; `none` without a tree and without /AF;
// `unsupported` for everything it cannot prove identical, every limit
// included. Payloads are compared decoded, so recompressing them keeps their
// records. Reads only what the catalog reaches; never throws.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media_compression/pdfmodel/pdf_obj.hpp"

namespace media_compression {

class PDFEmbeddedFileInventory {
public:
    // Declaration order.
    enum class Kind { verified, none, unsupported };

    struct Payload {
        std::string mapping;                 // the /EF key: "F" or "UF"
        std::optional<std::string> subtype;  // the stream's /Subtype (a media type)
        // The stream dictionary's metadata text without /Length and /Filter.
        std::string params;
        std::string digest;  // SHA-256 of the decoded bytes, lowercase hexadecimal
        bool operator==(const Payload&) const = default;
    };

    struct Record {
        std::string nameTreeKey;  // the key's bytes, lowercase hexadecimal
        std::string fileName;     // the /F string's bytes, lowercase hexadecimal
        std::optional<std::string> unicodeFileName;  // /UF likewise, when a string
        std::string relationship;                    // /AFRelationship
        // The file specification's metadata text without /EF.
        std::string fileSpecMetadata;
        std::vector<Payload> payloads;  // "F" first, then "UF"
        bool operator==(const Record&) const = default;
    };

    static constexpr int kMaximumTreeDepth = 128;
    static constexpr std::int64_t kMaximumNodes = 4096;
    static constexpr std::size_t kMaximumRecords = 128;
    static constexpr std::int64_t kMaximumMetadataNodes = 4096;
    static constexpr std::int64_t kMaximumMetadataBytes = 262144;
    static constexpr int kMaximumMetadataDepth = 128;
    static constexpr std::int64_t kMaximumPayloadBytes = std::int64_t{16} << 20;
    static constexpr std::int64_t kMaximumTotalPayloadBytes = std::int64_t{64} << 20;
    static constexpr int kMaximumAuditDepth = 128;
    static constexpr std::int64_t kMaximumAuditNodes = 4096;

    // Without a catalog (or with one that is no dictionary): unsupported.
    static PDFEmbeddedFileInventory inspect(const std::optional<pdfmodel::PdfObj>& catalog);

    static PDFEmbeddedFileInventory verified(std::vector<Record> records) {
        return {Kind::verified, std::move(records)};
    }
    static PDFEmbeddedFileInventory none() { return {Kind::none, {}}; }
    static PDFEmbeddedFileInventory unsupported() { return {Kind::unsupported, {}}; }

    Kind kind() const noexcept { return kind_; }
    // Sorted by name-tree key; empty unless verified.
    const std::vector<Record>& records() const noexcept { return records_; }

    bool operator==(const PDFEmbeddedFileInventory&) const = default;

private:
    PDFEmbeddedFileInventory(Kind kind, std::vector<Record> records) : kind_(kind), records_(std::move(records)) {}

    Kind kind_;
    std::vector<Record> records_;
};

}  // namespace media_compression
