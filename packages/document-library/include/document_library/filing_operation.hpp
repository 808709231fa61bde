#pragma once
// The library's stored form of the filing engine's journal records. The
// names match the engine's; values cross between the two only by raw text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "document_library/raw_value.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_library {

enum class FilingOperationState { pending, running, partial, completed, undoPending, undone, failed, blocked };
std::string_view rawValue(FilingOperationState state);
template <>
std::optional<FilingOperationState> fromRawValue<FilingOperationState>(std::string_view raw);

enum class FilingStepState { pending, intentRecorded, prepared, completed, failed, undoPending, undone, blocked };
std::string_view rawValue(FilingStepState state);
template <>
std::optional<FilingStepState> fromRawValue<FilingStepState>(std::string_view raw);

enum class FilingStepKind { copy, move };
std::string_view rawValue(FilingStepKind kind);
template <>
std::optional<FilingStepKind> fromRawValue<FilingStepKind>(std::string_view raw);

struct FilingOperation {
    support::UUID id;
    std::string kind;
    FilingOperationState state;
    support::FileURL sourceURL;
    std::string sourceFingerprint;
    bool retainSource;
    std::optional<std::int64_t> expectedStepCount;
    support::Date createdAt;
    support::Date updatedAt;
    std::optional<std::string> failure;
    // Which folder the document is filed from (support::folderIdentityText);
    // absent in records written before it was kept.
    std::optional<std::string> sourceFolderIdentity;
    // The document's own stamp (support::fileStampText) when it was
    // journalled; absent in older records.
    std::optional<std::string> sourceFileStamp;
    // The generation of the document's inode beside that stamp, where its
    // file system keeps one; absent in older records.
    std::optional<std::int64_t> sourceFileGeneration;

    // Stores `sourceURL` standardized.
    FilingOperation(support::UUID id, std::string kind, FilingOperationState state,
                    const support::FileURL& sourceURL, std::string sourceFingerprint, bool retainSource,
                    std::optional<std::int64_t> expectedStepCount, support::Date createdAt,
                    support::Date updatedAt, std::optional<std::string> failure);

    nlohmann::ordered_json toJson() const;
    // No defaults; the stored URL is kept as it is.
    static FilingOperation fromJson(const nlohmann::ordered_json& object);
};

struct FilingOperationStep {
    support::UUID id;
    support::UUID operationID;
    std::int64_t ordinal;
    FilingStepKind kind;
    support::FileURL sourceURL;
    support::FileURL destinationURL;
    std::string expectedFingerprint;
    FilingStepState state;
    std::optional<std::string> observedFingerprint;
    std::optional<support::FileURL> preparedURL;
    std::optional<std::string> preparedFingerprint;
    std::optional<std::string> preparedFileIdentity;
    std::optional<support::FileURL> undoQuarantineURL;
    std::optional<std::string> undoQuarantineFingerprint;
    std::optional<std::string> undoQuarantineFileIdentity;
    std::optional<support::UUID> ownershipToken;
    std::optional<std::string> publishedFileIdentity;
    std::optional<std::string> failure;
    support::Date createdAt;
    support::Date updatedAt;
    // Which folder the step files into (support::folderIdentityText);
    // absent in records written before it was kept.
    std::optional<std::string> destinationFolderIdentity;

    // Stores the four URLs standardized (the optional ones when present).
    FilingOperationStep(support::UUID id, support::UUID operationID, std::int64_t ordinal,
                        FilingStepKind kind, const support::FileURL& sourceURL,
                        const support::FileURL& destinationURL, std::string expectedFingerprint,
                        FilingStepState state, std::optional<std::string> observedFingerprint,
                        const std::optional<support::FileURL>& preparedURL,
                        std::optional<std::string> preparedFingerprint,
                        std::optional<std::string> preparedFileIdentity,
                        const std::optional<support::FileURL>& undoQuarantineURL,
                        std::optional<std::string> undoQuarantineFingerprint,
                        std::optional<std::string> undoQuarantineFileIdentity,
                        std::optional<support::UUID> ownershipToken,
                        std::optional<std::string> publishedFileIdentity,
                        std::optional<std::string> failure, support::Date createdAt,
                        support::Date updatedAt);

    nlohmann::ordered_json toJson() const;
    // No defaults; the stored URLs are kept as they are.
    static FilingOperationStep fromJson(const nlohmann::ordered_json& object);
};

}  // namespace document_library
