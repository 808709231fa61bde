#pragma once
// The user's statement that two files, at given content revisions, are
// exact copies of each other.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_library {

struct ExactCopyConfirmation {
    support::UUID id;
    support::FileURL firstURL;
    std::string firstRevision;
    support::FileURL secondURL;
    std::string secondRevision;
    support::Date confirmedAt;

    // Stores both URLs standardized.
    ExactCopyConfirmation(support::UUID id, const support::FileURL& firstURL, std::string firstRevision,
                          const support::FileURL& secondURL, std::string secondRevision,
                          support::Date confirmedAt);

    nlohmann::ordered_json toJson() const;
    // Keeps the stored URLs as they are.
    static ExactCopyConfirmation fromJson(const nlohmann::ordered_json& object);
};

}  // namespace document_library
