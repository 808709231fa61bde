/*
 * Pins down the JSON form of GmailTokens and the store that keeps such a record for each client
 * ID. The token tests write and read the same text, so toJson and fromJson have to agree, and then
 * try what a reader must tolerate or refuse. The store test shows that a record that cannot be
 * parsed ends in the same error as a failure switched on with setFailures.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "mail_intake/gmail_tokens.hpp"
#include "mail_intake/in_memory_credential_store.hpp"
#include "mail_intake/mail_intake_error.hpp"

namespace mail_intake {
namespace {

using support::Json;

TEST(GmailTokensTest, TheJSONFormCountsSecondsFrom2001AndWritesTheSecretOnlyWhenPresent) {
    struct Row {
        std::string name;
        GmailTokens tokens;
        std::string json;
    };
    // Compared as exact text, so key order and number format count too: 100.0 is written as 100
    // and 1.5 keeps its fraction. An empty secret is written, only an absent one is left out.
    const std::vector<Row> rows = {
        {"100 s after 2001-01-01 UTC, no secret", {"a", "r", support::Date{100.0}, std::nullopt},
         R"({"accessToken":"a","refreshToken":"r","expiresAt":100})"},
        {"empty secret is written", {"a", "r", support::Date{100.0}, ""},
         R"({"accessToken":"a","refreshToken":"r","expiresAt":100,"clientSecret":""})"},
        {"fraction kept", {"a", "r", support::Date{1.5}, "s"},
         R"({"accessToken":"a","refreshToken":"r","expiresAt":1.5,"clientSecret":"s"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(support::encodeJson(row.tokens.toJson()), row.json);
        EXPECT_EQ(GmailTokens::fromJson(support::decodeJson(row.json)), row.tokens);
    }
    // The instant, seen from 1970: 2001-01-01 00:01:40 UTC.
    EXPECT_EQ(rows[0].tokens.expiresAt.unixTime(), 978307300.0);
}

TEST(GmailTokensTest, ReadingIsStrictAboutTheTokensAndTheDateAndLenientAboutTheRest) {
    struct Row {
        std::string name;
        std::string json;
        // None: unreadable.
        std::optional<std::optional<std::string>> secret;
    };
    // The outer optional says whether the record can be read, the inner one whether it has a
    // secret. A row with an empty inner value must load without a secret; a plain nullopt must
    // throw.
    const std::vector<Row> rows = {
        {"null secret is absent", R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"clientSecret":null})",
         std::optional<std::string>()},
        {"empty secret is present", R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"clientSecret":""})",
         std::optional<std::string>("")},
        {"extra keys ignored", R"({"x":[1],"accessToken":"a","refreshToken":"r","expiresAt":1.0})",
         std::optional<std::string>()},
        {"missing refresh token", R"({"accessToken":"a","expiresAt":1})", std::nullopt},
        {"date as text", R"({"accessToken":"a","refreshToken":"r","expiresAt":"1"})", std::nullopt},
        {"secret as number", R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"clientSecret":1})",
         std::nullopt},
        {"no object", R"(["a"])", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.secret) {
            EXPECT_EQ(GmailTokens::fromJson(support::decodeJson(row.json)).clientSecret, *row.secret);
        } else {
            EXPECT_THROW(GmailTokens::fromJson(support::decodeJson(row.json)), support::DecodingError);
        }
    }
}

TEST(InMemoryCredentialStoreTest, KeepsOneRecordPerClientAndFailsAsAnUnreadableKeyringDoes) {
    InMemoryCredentialStore store;
    const GmailTokens first{"a1", "r1", support::Date{5}, std::nullopt};
    const GmailTokens second{"a2", "r2", support::Date{6}, "s"};
    store.save(first, "one");
    // Replaces the first record under the same ID instead of adding one.
    store.save(second, "one");
    store.save(first, "two");
    EXPECT_EQ(store.load("one"), second);
    EXPECT_EQ(store.load("two"), first);
    EXPECT_EQ(store.load("three"), std::nullopt);
    store.remove("one");
    // Removing what is no longer there is not an error.
    store.remove("one");
    EXPECT_EQ(store.load("one"), std::nullopt);
    EXPECT_EQ(store.load("two"), first);

    // Puts raw text in the store without going through GmailTokens, the way to get an unreadable
    // record.
    store.storeText("not json", "bad");
    try {
        (void)store.load("bad");
        // Without this a load that returned normally would pass unnoticed.
        ADD_FAILURE() << "an unreadable record loaded";
    } catch (const MailIntakeError& error) {
        EXPECT_EQ(error.errorCase(), MailIntakeError::Case::credentialsUnavailable);
    }
    // The failed load must leave the text as it was, neither deleted nor rewritten.
    EXPECT_EQ(store.storedText("bad"), "not json");

    // False both when nothing is thrown and when the error case is another one.
    const auto failsWithUnavailable = [](auto&& call) {
        try {
            call();
        } catch (const MailIntakeError& error) {
            return error.errorCase() == MailIntakeError::Case::credentialsUnavailable;
        }
        return false;
    };
    store.setFailures({.load = true});
    EXPECT_TRUE(failsWithUnavailable([&] { (void)store.load("two"); }));
    // Each call replaces the earlier settings, so only the named operation fails.
    store.setFailures({.save = true});
    EXPECT_TRUE(failsWithUnavailable([&] { store.save(second, "two"); }));
    store.setFailures({.remove = true});
    EXPECT_TRUE(failsWithUnavailable([&] { store.remove("two"); }));
    store.setFailures({});
    // The refused save and remove must have changed nothing: the record is still the first one.
    EXPECT_EQ(store.load("two"), first);
}

}  // namespace
}  // namespace mail_intake
