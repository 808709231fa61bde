#pragma once
// A folder the user asked the application to watch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "document_library/raw_value.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_library {

enum class LibraryRootRole { inbox, archive };
std::string_view rawValue(LibraryRootRole role);
template <>
std::optional<LibraryRootRole> fromRawValue<LibraryRootRole>(std::string_view raw);

struct LibraryRootSchedule {
    std::int64_t inboxPriority = 0;
    std::optional<double> archiveIntervalSeconds;

    LibraryRootSchedule() = default;
    LibraryRootSchedule(std::int64_t inboxPriority, std::optional<double> archiveIntervalSeconds)
        : inboxPriority(inboxPriority), archiveIntervalSeconds(archiveIntervalSeconds) {}

    nlohmann::ordered_json toJson() const;
    // Throws support::DecodingError; "inboxPriority" is required.
    static LibraryRootSchedule fromJson(const nlohmann::ordered_json& object);

    friend bool operator==(const LibraryRootSchedule&, const LibraryRootSchedule&) = default;
};

struct LibraryRoot {
    support::UUID id;
    support::FileURL url;
    LibraryRootRole role = LibraryRootRole::inbox;
    bool enabled = true;
    bool allowsMutations = false;
    std::vector<support::FileURL> excludedPaths;
    bool cloudAnalysisConsent = false;
    std::optional<std::string> cloudConsentRevision;
    bool archivePlausibilityEnabled = false;
    std::optional<support::Date> baselineCompletedAt;
    LibraryRootSchedule schedule;

    // Stores `url` and every excluded path standardized; the trailing
    // arguments default to the values of a newly watched folder.
    LibraryRoot(support::UUID id, const support::FileURL& url, LibraryRootRole role, bool enabled,
                bool allowsMutations, const std::vector<support::FileURL>& excludedPaths = {},
                bool cloudAnalysisConsent = false,
                std::optional<std::string> cloudConsentRevision = std::nullopt,
                bool archivePlausibilityEnabled = false,
                std::optional<support::Date> baselineCompletedAt = std::nullopt,
                LibraryRootSchedule schedule = {});

    nlohmann::ordered_json toJson() const;
    // The only decoder of the library that fills in defaults (for the five
    // later keys) and standardizes the stored URLs.
    static LibraryRoot fromJson(const nlohmann::ordered_json& object);

    friend bool operator==(const LibraryRoot&, const LibraryRoot&) = default;
};

}  // namespace document_library
