/*
 * Folds a cache key into one hash value for hashed containers. The fields are hashed one by one
 * and mixed into a shared seed, with the enum taken by its raw text.
 */
#include "media_compression/pdf_compression_cache_key.hpp"

#include <string>

namespace {

// The shifted copies of the seed make order matter: exchanging the texts of strategySignature and
// toolVersions normally gives another hash, where a plain XOR would give the same one.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

std::size_t std::hash<media_compression::PDFCompressionCacheKey>::operator()(
    const media_compression::PDFCompressionCacheKey& key) const noexcept {
    std::size_t seed = 0;
    mix(seed, std::hash<std::string>{}(key.sourceIdentity));
    mix(seed, std::hash<std::int64_t>{}(key.contentRevision.size));
    mix(seed, std::hash<std::int64_t>{}(key.contentRevision.modificationNanoseconds));
    mix(seed, std::hash<std::uint64_t>{}(key.contentRevision.device));
    mix(seed, std::hash<std::uint64_t>{}(key.contentRevision.inode));
    mix(seed, std::hash<std::string>{}(key.contentRevision.contentDigest));
    mix(seed, std::hash<std::string_view>{}(media_compression::rawValue(key.mode)));
    mix(seed, std::hash<std::string>{}(key.strategySignature));
    mix(seed, std::hash<std::string>{}(key.toolVersions));
    mix(seed, std::hash<std::int64_t>{}(key.analysisRevision));
    mix(seed, std::hash<std::int64_t>{}(key.policyVersion));
    mix(seed, std::hash<std::string>{}(key.sourcePreparation));
    return seed;
}
