#pragma once
// Generated candidate bytes and validation verdicts, kept in memory for the
// life of the process so that a later run of the same source with the same
// settings and tools finds them again. A verdict counts only for the exact
// bytes it was reached on (its digest). Bounded in entries and bytes; the
// oldest insertion goes first, whatever was looked up since.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "media_compression/pdf_compression_cache_key.hpp"
#include "media_compression/pdf_compression_candidate_digest.hpp"

namespace media_compression {

enum class PDFCompressionCacheStage { candidate, screen, full };

std::string_view rawValue(PDFCompressionCacheStage stage);

struct PDFCompressionCachedEvidence {
    // The digest as given; when it is absent and data is present, the
    // digest of the data.
    PDFCompressionCachedEvidence(bool accepted, std::optional<std::string> candidateData,
                                 std::optional<PDFCompressionDigestBytes> candidateDigest);

    bool accepted;
    // Only candidate-stage entries carry the file's bytes.
    std::optional<std::string> candidateData;
    std::optional<PDFCompressionDigestBytes> candidateDigest;

    friend bool operator==(const PDFCompressionCachedEvidence&, const PDFCompressionCachedEvidence&) = default;
};

class PDFCompressionValidationCache {
public:
    static constexpr std::int64_t sharedMaximumEntries = 128;
    static constexpr std::int64_t sharedMaximumBytes = 67'108'864;

    // The process's one cache, made on first use and never released.
    static PDFCompressionValidationCache& shared();

    PDFCompressionValidationCache(std::int64_t maximumEntries, std::int64_t maximumBytes);
    PDFCompressionValidationCache(const PDFCompressionValidationCache&) = delete;
    PDFCompressionValidationCache& operator=(const PDFCompressionValidationCache&) = delete;

    // Candidate stage: the entry whatever the digest. Screen and full: only
    // when the given digest and the stored one are both present and equal.
    std::optional<PDFCompressionCachedEvidence> value(const PDFCompressionCacheKey& key, PDFCompressionCacheStage stage,
                                                      const std::optional<PDFCompressionDigestBytes>& candidateDigest);
    // Replaces the entry under the key and stage; evidence costing more than
    // the byte bound only removes the old entry.
    void insert(const PDFCompressionCachedEvidence& evidence, const PDFCompressionCacheKey& key,
                PDFCompressionCacheStage stage);

    std::int64_t entryCount();
    std::int64_t totalCost();

private:
    struct CompositeKey {
        PDFCompressionCacheKey key;
        PDFCompressionCacheStage stage;
        friend bool operator==(const CompositeKey&, const CompositeKey&) = default;
    };
    struct CompositeKeyHash {
        std::size_t operator()(const CompositeKey& composite) const noexcept;
    };
    struct Entry {
        PDFCompressionCachedEvidence evidence;
        std::int64_t cost;
        std::uint64_t serial;
    };

    std::mutex lock_;
    std::unordered_map<CompositeKey, Entry, CompositeKeyHash> entries_;
    std::uint64_t serial_ = 0;
    std::int64_t totalCost_ = 0;
    const std::int64_t maximumEntries_;
    const std::int64_t maximumBytes_;
};

}  // namespace media_compression
