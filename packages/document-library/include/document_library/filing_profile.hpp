/*
 * Holds a filing rule in memory and carries it to and from Json. A profile joins the texts and
 * folder IDs that describe a document with the destinations and options for filing it. Its choices
 * are enums that cross to text through rawValue and come back through fromRawValue, whose optional
 * result leaves the caller to deal with an absent value.
 */
#pragma once
// A filing rule the user confirmed for one provider in one context.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "document_library/raw_value.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_library {

// A new case has to be added to kAllFilingNamingOptions by hand as well; the compiler does not
// notice one left out.
enum class FilingNamingOption { preserveFilename, invoiceDate, providerLabel, productLabel };
std::string_view rawValue(FilingNamingOption option);
template <>
std::optional<FilingNamingOption> fromRawValue<FilingNamingOption>(std::string_view raw);
// Every case, in declaration order.
inline constexpr std::array<FilingNamingOption, 4> kAllFilingNamingOptions = {
    FilingNamingOption::preserveFilename, FilingNamingOption::invoiceDate,
    FilingNamingOption::providerLabel, FilingNamingOption::productLabel};

enum class FilingSourceRetentionMode { retainSource, moveAfterCopies };
std::string_view rawValue(FilingSourceRetentionMode mode);
template <>
std::optional<FilingSourceRetentionMode> fromRawValue<FilingSourceRetentionMode>(std::string_view raw);

enum class FilingRecipientAnchorMode { labelledBlock, documentText };
std::string_view rawValue(FilingRecipientAnchorMode mode);
template <>
std::optional<FilingRecipientAnchorMode> fromRawValue<FilingRecipientAnchorMode>(std::string_view raw);

struct FilingDestination {
    support::UUID id;
    std::optional<support::UUID> rootID;
    support::FileURL url;

    // Stores `url` standardized.
    FilingDestination(support::UUID id, std::optional<support::UUID> rootID, const support::FileURL& url);

    nlohmann::ordered_json toJson() const;
    // Keeps the stored URL as it is.
    static FilingDestination fromJson(const nlohmann::ordered_json& object);

    // Compares member by member, the id included: two destinations for the same folder with
    // different ids are unequal.
    friend bool operator==(const FilingDestination&, const FilingDestination&) = default;
};

struct FilingProfile {
    support::UUID id;
    std::string providerLabel;
    std::string contextLabel;
    std::optional<std::string> recipientMatch;
    std::optional<std::string> providerMatch;
    // The same value that fromJson fills in for a missing key; the two have to change together.
    FilingRecipientAnchorMode recipientAnchorMode = FilingRecipientAnchorMode::labelledBlock;
    std::vector<support::UUID> contextRootIDs;
    std::vector<FilingNamingOption> namingOptions;
    std::vector<FilingDestination> approvedDestinations;
    // This default and the two below serve profiles built in code: the source stays, nothing is
    // compressed and automation is off until set otherwise.
    FilingSourceRetentionMode sourceRetentionMode = FilingSourceRetentionMode::retainSource;
    bool compressionOptIn = false;
    bool automationEnabled = false;

    nlohmann::ordered_json toJson() const;
    // Fills in only the recipient anchor (labelledBlock) and the two match
    // texts (absent); every other key is required.
    static FilingProfile fromJson(const nlohmann::ordered_json& object);
};

}  // namespace document_library
