#pragma once
// The source the candidates read after the pre-stages: the snapshot's file
// or the held output of the last applied stage, every stage with its
// outcome, and the digest that proves the held output unchanged before
// each use. `identity` enters every validation-cache key, so a cached
// verdict is reused only for an identically prepared source.
#include <optional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_candidate_digest.hpp"
#include "support/file_url.hpp"

namespace media_compression {

class PDFCompressionPublishedOutput;

struct PDFCompressionPreparedSource {
    // `applied` with the adopted output's SHA-256, or a fallback.
    struct Outcome {
        std::optional<PDFCompressionDigestBytes> appliedDigest;

        static Outcome applied(const PDFCompressionDigestBytes& digest) { return {digest}; }
        static Outcome fallback() { return {}; }
        bool isFallback() const { return !appliedDigest.has_value(); }
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };
    struct Stage {
        std::string signature;
        Outcome outcome;
        friend bool operator==(const Stage&, const Stage&) = default;
    };

    static constexpr std::int64_t maximumDigestBytes = 4'294'967'296;

    support::FileURL url;
    std::vector<Stage> stages;
    // Not owned: the pipeline holds it among its owned candidates for the
    // whole run. Present together with `expectedDigest`, or neither.
    const PDFCompressionPublishedOutput* retainedOutput = nullptr;
    std::optional<PDFCompressionDigestBytes> expectedDigest;

    // "<signature>=<64 lowercase hex digits>" or "<signature>=fallback" per
    // stage, joined by "|"; no stages give "".
    std::string identity() const;
    // Nothing to prove without a retained output. Otherwise the held file
    // must still be the registered one and hash to `expectedDigest`:
    // failedToCreateOutput when its bytes changed; identity, read and
    // cancellation errors pass on.
    void verifyForUse() const;
    // The same source with one more stage that fell back.
    PDFCompressionPreparedSource withFallback(std::string signature) const;
};

}  // namespace media_compression
