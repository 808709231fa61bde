#pragma once
// The request handed to the filing engine, and the compressed working copy
// whose bytes the copies may file instead of the document's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media_compression/compressed_pdf.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"

namespace document_filing {

// A verified compressed working copy. The engine deletes it once it has
// finished with the plan that carries it.
class FilingPreparedCompression {
public:
    // From the compression engine's result, which this takes over. Refuses a
    // result that kept the original, is empty or is not smaller than the
    // source (Cocoa 512); a file that no longer matches the result gives
    // FilingError::preparedChanged.
    FilingPreparedCompression(const support::FileURL& sourceURL,
                              media_compression::CompressedPDF result);
    // From known values, verified against the file once more. A relative
    // path is refused with Cocoa 258.
    FilingPreparedCompression(const support::FileURL& artifactURL, std::string fingerprint,
                              std::int64_t byteCount);

    const support::FileURL& artifactURL() const noexcept { return artifactURL_; }
    const std::string& fingerprint() const noexcept { return fingerprint_; }
    std::int64_t byteCount() const noexcept { return byteCount_; }

private:
    support::FileURL artifactURL_;
    std::string fingerprint_;
    std::int64_t byteCount_ = 0;
};

class FilingPlan {
public:
    // Fails with Cocoa 514 without any destination, with
    // FilingError::destinationAlreadyExists naming the source when two
    // destinations are the same once standardized, with Cocoa 258 for a
    // relative source and 514 for a relative destination, or with the error
    // of hashing the source. Everything else is checked when the plan runs.
    FilingPlan(support::UUID id, const support::FileURL& sourceURL,
               const std::vector<support::FileURL>& copyDestinations,
               const std::optional<support::FileURL>& moveDestination,
               std::optional<FilingPreparedCompression> compression = std::nullopt);

    const support::UUID& id() const noexcept { return id_; }
    const support::FileURL& sourceURL() const noexcept { return sourceURL_; }
    // The source's digest when the plan was made.
    const std::string& sourceFingerprint() const noexcept { return sourceFingerprint_; }
    const std::vector<support::FileURL>& copyDestinations() const noexcept { return copyDestinations_; }
    const std::optional<support::FileURL>& moveDestination() const noexcept { return moveDestination_; }
    const std::optional<FilingPreparedCompression>& compression() const noexcept { return compression_; }

private:
    support::UUID id_;
    support::FileURL sourceURL_;
    std::string sourceFingerprint_;
    std::vector<support::FileURL> copyDestinations_;
    std::optional<support::FileURL> moveDestination_;
    std::optional<FilingPreparedCompression> compression_;
};

}  // namespace document_filing
