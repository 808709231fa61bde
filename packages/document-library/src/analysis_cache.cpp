/*
 * Turns cache keys and entries into JSON objects and back, and hashes keys for unordered
 * containers. An entry nests its key through the key's own conversions, so both directions must
 * agree on the member names. The result is raw bytes, which JSON text cannot hold directly, so it
 * travels as Base64.
 */
#include "document_library/analysis_cache.hpp"

#include "payload_coding.hpp"

namespace document_library {

support::Json AnalysisCacheKey::toJson() const {
    support::Json object = support::Json::object();
    object["contentRevision"] = contentRevision;
    object["provider"] = provider;
    object["model"] = model;
    object["promptRevision"] = promptRevision;
    object["contextRevision"] = contextRevision;
    object["consentRevision"] = consentRevision;
    return object;
}

AnalysisCacheKey AnalysisCacheKey::fromJson(const support::Json& object) {
    support::requireObject(object, "AnalysisCacheKey");
    AnalysisCacheKey key;
    key.contentRevision = support::requireString(object, "contentRevision");
    key.provider = support::requireString(object, "provider");
    key.model = support::requireString(object, "model");
    key.promptRevision = support::requireString(object, "promptRevision");
    key.contextRevision = support::requireString(object, "contextRevision");
    key.consentRevision = support::requireString(object, "consentRevision");
    return key;
}

support::Json AnalysisCacheEntry::toJson() const {
    support::Json object = support::Json::object();
    object["id"] = id.text();
    object["key"] = key.toJson();
    object["result"] = support::base64Encode(result);
    object["createdAt"] = support::jsonValue(createdAt);
    return object;
}

AnalysisCacheEntry AnalysisCacheEntry::fromJson(const support::Json& object) {
    support::requireObject(object, "AnalysisCacheEntry");
    AnalysisCacheEntry entry;
    entry.id = support::requireUUID(object, "id");
    entry.key = AnalysisCacheKey::fromJson(support::requireObjectValue(object, "key"));
    // Malformed Base64 comes back as an empty optional; it is turned into a decoding error so that
    // a damaged entry never yields a partial result.
    auto bytes = support::base64Decode(support::requireString(object, "result"));
    if (!bytes)
        throw support::DecodingError(support::DecodingError::Kind::corrupt, "result: invalid Base64");
    entry.result = std::move(*bytes);
    entry.createdAt = support::requireDate(object, "createdAt");
    return entry;
}

}  // namespace document_library

// Equal keys must hash alike, so hash only fields that equality also compares; leaving one out
// merely adds collisions.
std::size_t std::hash<document_library::AnalysisCacheKey>::operator()(
    const document_library::AnalysisCacheKey& key) const noexcept {
    std::size_t seed = 0;
    for (const std::string* part : {&key.contentRevision, &key.provider, &key.model,
                                    &key.promptRevision, &key.contextRevision, &key.consentRevision}) {
        std::size_t h = std::hash<std::string>{}(*part);
        // Mixing in the shifted seed makes the order count: a plain XOR would cancel two equal
        // parts and ignore a swap of provider and model.
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
