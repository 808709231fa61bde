// The attachment key that names a saved file and its ledger row.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "mail_intake/gmail_attachment.hpp"
#include "support/sha256.hpp"
#include "support_testing/files.hpp"

namespace mail_intake {
namespace {

// Recomputes the key with the system's sha256sum, so the expected value does not come from the
// hash code under test. Each text is preceded by its byte length and a colon; substr drops what
// sha256sum prints after the 64 digits.
TEST(GmailAttachmentIdentity, KeyHashesTheLengthPrefixedTriple) {
    const std::string account = support::sha256Hex("max@example.org");
    ASSERT_EQ(account.size(), 64U);
    const GmailAttachmentIdentity identity{account, "18c0", "ANGj"};
    const std::string reference =
        support::testing::commandOutput("printf '64:%s4:18c04:ANGj' " + account + " | sha256sum").substr(0, 64);
    EXPECT_EQ(identity.key(), reference);
    EXPECT_EQ(identity.key().size(), 64U);
    EXPECT_EQ(identity.key().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The two bytes are one character, yet the prefix must be 2. The literal is split before "1:a"
// because the hex escape would otherwise swallow the digit that follows.
TEST(GmailAttachmentIdentity, LengthsCountUTF8Bytes) {
    const GmailAttachmentIdentity identity{"", "\xC3\xA4", "a"};
    EXPECT_EQ(identity.key(), support::sha256Hex("0:2:\xC3\xA4" "1:a"));
}

// The first six triples all join to "abcd", so only the length prefixes keep their keys apart. The
// last two hold text that itself looks like a prefix.
TEST(GmailAttachmentIdentity, TriplesThatDifferOnlyInWhereATextEndsDiffer) {
    const GmailAttachmentIdentity triples[] = {
        {"ab", "c", "d"}, {"a", "bc", "d"}, {"a", "b", "cd"}, {"abc", "", "d"}, {"", "abc", "d"},
        {"a", "", "bcd"}, {"1:a", "", ""}, {"", "1:a", ""},
    };
    std::unordered_set<std::string> keys;
    for (const auto& identity : triples) keys.insert(identity.key());
    EXPECT_EQ(keys.size(), std::size(triples));
}

TEST(GmailAttachmentIdentity, JSONFormRoundTripsUnderItsThreeKeys) {
    const GmailAttachmentIdentity identity{std::string(64, 'f'), "18c0", "ANGj"};
    const support::Json json = identity.toJson();
    // Compares the exact text, so the order of the three members is fixed as well as their names.
    EXPECT_EQ(support::encodeJson(json), R"({"account":")" + std::string(64, 'f') +
                                             R"(","message":"18c0","attachment":"ANGj"})");
    EXPECT_EQ(GmailAttachmentIdentity::fromJson(support::decodeJson(support::encodeJson(json))), identity);
    EXPECT_THROW(GmailAttachmentIdentity::fromJson(support::decodeJson(R"({"account":"a","message":"m"})")),
                 support::DecodingError);
    // A number is refused as an attachment ID, not converted to text.
    EXPECT_THROW(
        GmailAttachmentIdentity::fromJson(support::decodeJson(R"({"account":"a","message":"m","attachment":1})")),
        support::DecodingError);

    // The repeated identity must collapse into one entry, which needs hashing and equality to
    // agree.
    std::unordered_set<GmailAttachmentIdentity> set{identity, identity, {"a", "b", "c"}};
    EXPECT_EQ(set.size(), 2U);
}

}  // namespace
}  // namespace mail_intake
