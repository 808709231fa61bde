#pragma once
// A cached AI analysis result and the six revisions that name it.
#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "support/date.hpp"
#include "support/uuid.hpp"

namespace document_library {

struct AnalysisCacheKey {
    std::string contentRevision;
    std::string provider;
    std::string model;
    std::string promptRevision;
    std::string contextRevision;
    std::string consentRevision;

    // Always the same bytes for the same key once passed through
    // support::encodeJson: the application hashes them into a request key.
    nlohmann::ordered_json toJson() const;
    static AnalysisCacheKey fromJson(const nlohmann::ordered_json& object);

    friend bool operator==(const AnalysisCacheKey&, const AnalysisCacheKey&) = default;
};

struct AnalysisCacheEntry {
    support::UUID id;
    AnalysisCacheKey key;
    std::string result;  // bytes, coded as Base64
    support::Date createdAt;

    nlohmann::ordered_json toJson() const;
    static AnalysisCacheEntry fromJson(const nlohmann::ordered_json& object);
};

}  // namespace document_library

template <>
struct std::hash<document_library::AnalysisCacheKey> {
    std::size_t operator()(const document_library::AnalysisCacheKey& key) const noexcept;
};
