// The request key's bytes are frozen: stored request markers name it.
#include "coordinator/analysis/analysis_keys.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/json.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

// The key is checked in two steps, first its JSON text and then the hash of that text, so a
// failure shows which of them changed.
TEST(AnalysisKeys, TheRequestKeyIsTheSHA256OfTheKeysFrozenJSONForm) {
    document_library::AnalysisCacheKey key;
    key.contentRevision = "9f2c:1024";
    key.provider = "codex-app-server";
    key.model = "gpt-5";
    key.promptRevision = "invoice-v1";
    // A letter beyond ASCII pins that the JSON carries it as it is, not as an escape.
    key.contextRevision = "kontext/\u00E4";
    key.consentRevision = "4E8218D8-476F-428C-BB9A-FE884FF427F7:legacy-consent";
    const std::string json =
        "{\"contentRevision\":\"9f2c:1024\",\"provider\":\"codex-app-server\",\"model\":\"gpt-5\","
        "\"promptRevision\":\"invoice-v1\",\"contextRevision\":\"kontext/\u00E4\","
        "\"consentRevision\":\"4E8218D8-476F-428C-BB9A-FE884FF427F7:legacy-consent\"}";
    EXPECT_EQ(support::encodeJson(key.toJson()), json);
    // The expected hash comes from a separate tool. printf '%s' adds no newline, which would
    // change the hash, and the first 64 characters are the 32 bytes in hex.
    const std::string expected =
        support::testing::commandOutput("printf '%s' " + support::testing::shellQuoted(json) + " | sha256sum")
            .substr(0, 64);
    EXPECT_EQ(analysisRequestKey(key), expected);
    // Any field changes it.
    document_library::AnalysisCacheKey renewed = key;
    // Only the consent revision differs here.
    renewed.consentRevision = "4E8218D8-476F-428C-BB9A-FE884FF427F7:revision-2";
    EXPECT_NE(analysisRequestKey(renewed), analysisRequestKey(key));
}

}  // namespace
}  // namespace vaderuzuze
