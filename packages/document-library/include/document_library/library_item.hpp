#pragma once
// One PDF file that a scan or an import found, with its filing proposal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "document_library/analysis_cache.hpp"
#include "document_library/raw_value.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_library {

enum class LibraryItemState { waiting, review, ready, ignored, completed };
std::string_view rawValue(LibraryItemState state);
template <>
std::optional<LibraryItemState> fromRawValue<LibraryItemState>(std::string_view raw);

enum class LibraryIgnoreReason { user, archiveInventory, observationRemoved };
std::string_view rawValue(LibraryIgnoreReason reason);
template <>
std::optional<LibraryIgnoreReason> fromRawValue<LibraryIgnoreReason>(std::string_view raw);

struct LibraryFilingProposal {
    std::vector<support::FileURL> destinations;
    bool retainSource = true;
    bool compressionOptIn = false;
    std::optional<support::UUID> profileID;
    std::optional<std::string> providerLabel;
    std::optional<std::string> contextLabel;
    bool automationEligible = false;

    // Stores every destination standardized, in order.
    LibraryFilingProposal(const std::vector<support::FileURL>& destinations, bool retainSource,
                          bool compressionOptIn, std::optional<support::UUID> profileID = std::nullopt,
                          std::optional<std::string> providerLabel = std::nullopt,
                          std::optional<std::string> contextLabel = std::nullopt,
                          bool automationEligible = false);

    nlohmann::ordered_json toJson() const;
    // Keeps the stored URLs as they are.
    static LibraryFilingProposal fromJson(const nlohmann::ordered_json& object);
};

// The sentence an item gets when its filing was undone and it may not be
// stored as ready again without a new approval.
inline constexpr std::string_view kReviewAfterUndoReason =
    "Ablage r\u00fcckg\u00e4ngig gemacht \u00b7 erneute Freigabe erforderlich";

struct LibraryItem {
    support::UUID id;
    std::optional<support::UUID> rootID;
    support::FileURL sourceURL;
    std::string stamp;
    std::optional<file_renaming::RenameFingerprint> fingerprint;
    std::string proposedName;
    std::optional<support::FileURL> destinationDirectory;
    std::string reason;
    LibraryItemState state = LibraryItemState::waiting;
    std::optional<support::UUID> operationID;
    std::optional<LibraryIgnoreReason> ignoreReason;
    std::optional<LibraryFilingProposal> filingProposal;
    std::optional<AnalysisCacheKey> analysisCacheKey;
    std::optional<support::Date> firstSeenAt;
    std::optional<bool> presentAtObservationStart;
    std::optional<std::string> automaticFilingSuppressedStamp;

    // Stores `sourceURL` and a present `destinationDirectory` standardized.
    LibraryItem(support::UUID id, std::optional<support::UUID> rootID, const support::FileURL& sourceURL,
                std::string stamp, std::optional<file_renaming::RenameFingerprint> fingerprint, std::string proposedName,
                const std::optional<support::FileURL>& destinationDirectory, std::string reason,
                LibraryItemState state, std::optional<support::UUID> operationID = std::nullopt,
                std::optional<LibraryIgnoreReason> ignoreReason = std::nullopt,
                std::optional<LibraryFilingProposal> filingProposal = std::nullopt,
                std::optional<AnalysisCacheKey> analysisCacheKey = std::nullopt,
                std::optional<support::Date> firstSeenAt = std::nullopt,
                std::optional<bool> presentAtObservationStart = std::nullopt,
                std::optional<std::string> automaticFilingSuppressedStamp = std::nullopt);

    // A ready item without operation whose filing was undone at this very
    // stamp goes back to review; any other item stays as it is.
    void requireReviewAfterUndo();
    bool automaticFilingSuppressed() const;

    nlohmann::ordered_json toJson() const;
    // Keeps the stored URLs as they are.
    static LibraryItem fromJson(const nlohmann::ordered_json& object);
};

}  // namespace document_library
