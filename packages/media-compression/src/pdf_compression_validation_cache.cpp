/*
 * Keeps validation evidence in memory under a key and a stage, limited both by the number of
 * entries and by their summed cost. Lookups, insertions and the two counters take the same lock,
 * and the running total always changes together with the map. When a limit is passed, the entries
 * inserted longest ago go first. Evidence for the later stages is handed out only to a caller who
 * presents the matching candidate digest.
 */
#include "media_compression/pdf_compression_validation_cache.hpp"

#include <string>
#include <utility>

#include "support/sha256.hpp"

namespace media_compression {

std::string_view rawValue(PDFCompressionCacheStage stage) {
    switch (stage) {
    case PDFCompressionCacheStage::candidate: return "candidate";
    case PDFCompressionCacheStage::screen: return "screen";
    case PDFCompressionCacheStage::full: return "full";
    }
    // Reached only by a value outside the enumerators.
    return "candidate";
}

PDFCompressionCachedEvidence::PDFCompressionCachedEvidence(bool accepted_, std::optional<std::string> candidateData_,
                                                           std::optional<PDFCompressionDigestBytes> candidateDigest_)
    : accepted(accepted_), candidateData(std::move(candidateData_)), candidateDigest(candidateDigest_) {
    // A digest passed in is kept as given. Evidence with neither digest nor data stays without
    // one, and so can be found only at the candidate stage.
    if (!candidateDigest && candidateData) {
        support::Sha256 hash;
        hash.update(*candidateData);
        candidateDigest = hash.finish();
    }
}

std::size_t PDFCompressionValidationCache::CompositeKeyHash::operator()(const CompositeKey& composite) const noexcept {
    std::size_t seed = std::hash<PDFCompressionCacheKey>{}(composite.key);
    // Mixing in the stage spreads entries that share a key but differ in stage; unsigned overflow
    // here just wraps.
    seed ^= std::hash<std::string_view>{}(rawValue(composite.stage)) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
            (seed >> 2);
    return seed;
}

PDFCompressionValidationCache& PDFCompressionValidationCache::shared() {
    // Never released: lookups may come from threads still running at exit.
    static auto* const cache = new PDFCompressionValidationCache(sharedMaximumEntries, sharedMaximumBytes);
    return *cache;
}

PDFCompressionValidationCache::PDFCompressionValidationCache(std::int64_t maximumEntries, std::int64_t maximumBytes)
    : maximumEntries_(maximumEntries), maximumBytes_(maximumBytes) {}

std::optional<PDFCompressionCachedEvidence> PDFCompressionValidationCache::value(
    const PDFCompressionCacheKey& key, PDFCompressionCacheStage stage,
    const std::optional<PDFCompressionDigestBytes>& candidateDigest) {
    const std::lock_guard guard(lock_);
    const auto found = entries_.find(CompositeKey{key, stage});
    if (found == entries_.end()) return std::nullopt;
    const PDFCompressionCachedEvidence& evidence = found->second.evidence;
    // The candidate stage ignores the digest argument.
    if (stage == PDFCompressionCacheStage::candidate) return evidence;
    // A digest missing on either side counts as a miss, as a different one does; the entry itself
    // stays stored.
    if (!candidateDigest || !evidence.candidateDigest || *candidateDigest != *evidence.candidateDigest)
        return std::nullopt;
    return evidence;
}

void PDFCompressionValidationCache::insert(const PDFCompressionCachedEvidence& evidence,
                                           const PDFCompressionCacheKey& key, PDFCompressionCacheStage stage) {
    const std::lock_guard guard(lock_);
    CompositeKey composite{key, stage};
    // The old entry goes first, so its cost is not counted twice. It is gone even if the new
    // evidence then proves too large to store.
    if (const auto old = entries_.find(composite); old != entries_.end()) {
        totalCost_ -= old->second.cost;
        entries_.erase(old);
    }
    // Evidence without data costs 1, while present but empty data costs 0, so only the entry limit
    // bounds the latter.
    const std::int64_t cost =
        evidence.candidateData ? static_cast<std::int64_t>(evidence.candidateData->size()) : std::int64_t{1};
    if (cost > maximumBytes_) return;
    // Only insertion advances the serial; a lookup does not make an entry younger.
    ++serial_;
    entries_.insert_or_assign(std::move(composite), Entry{evidence, cost, serial_});
    totalCost_ += cost;
    // With a limit of 100 bytes and entries of 60 and then 30, adding 50 makes 140; dropping the
    // 60 leaves 80 and the loop ends.
    while (static_cast<std::int64_t>(entries_.size()) > maximumEntries_ || totalCost_ > maximumBytes_) {
        // Needed for a negative entry limit, which even an empty map exceeds.
        if (entries_.empty()) break;
        auto oldest = entries_.begin();
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry)
            if (entry->second.serial < oldest->second.serial) oldest = entry;
        totalCost_ -= oldest->second.cost;
        entries_.erase(oldest);
    }
}

std::int64_t PDFCompressionValidationCache::entryCount() {
    const std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(entries_.size());
}

std::int64_t PDFCompressionValidationCache::totalCost() {
    const std::lock_guard guard(lock_);
    return totalCost_;
}

}  // namespace media_compression
