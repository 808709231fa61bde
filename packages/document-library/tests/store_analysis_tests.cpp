// The analysis cache, the daily reservations and exact-copy confirmations.
#include <gmock/gmock.h>

#include "document_library/document_library_store_error.hpp"
#include "library_fixture.hpp"

namespace document_library::testing {
namespace {

using support::Date;
using support::FileURL;
using support::UUID;

// The six values correspond to the six columns of the cache table's unique constraint. Only the
// content revision is a parameter, so two calls with different arguments give keys that differ in
// that one part.
AnalysisCacheKey makeKey(const std::string& content = "ab:512") {
    return {content, "codex-app-server", "gpt-5.6-luna", "invoice-facts-v1", "document-facts-only",
            "5B1F3E0A-1C2D-4E5F-8A9B-0C1D2E3F4A5B:legacy-consent"};
}

// Saving under an existing key replaces the entry, its id included, and lookups need an exact
// match of every key part.
TEST_F(LibraryTest, OneCacheEntryPerKey) {
    auto key = makeKey();
    store().saveAnalysisCacheEntry({UUID::random(), key, "{\"first\":1}", Date{1}});
    AnalysisCacheEntry second{UUID::random(), key, "{\"second\":2}", Date{2}};
    store().saveAnalysisCacheEntry(second);
    EXPECT_EQ(sql("SELECT id FROM analysis_cache_entries"), second.id.text() + "\n");
    auto found = store().analysisCacheEntry(key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->result, "{\"second\":2}");

    // Only the case of one letter differs, and that already makes it another key.
    auto caseChanged = key;
    caseChanged.provider = "Codex-app-server";
    EXPECT_FALSE(store().analysisCacheEntry(caseChanged));

    // The id of an entry with another key is the primary key's conflict.
    auto error = errorOf([&] { store().saveAnalysisCacheEntry({second.id, makeKey("cd:1"), "", Date{3}}); });
    // The extended code tells a primary key conflict from one on the unique key. Only the latter
    // leads to replacement; replacing on either would silently drop the second entry.
    EXPECT_EQ(error.code(), kSQLiteConstraintPrimaryKey);
}

// The pair key must not depend on which file is named first, so a reversed confirmation replaces
// the earlier row, with its own id and date.
TEST_F(LibraryTest, ExactCopyPairsMakeOneRowInEitherOrder) {
    const FileURL first = FileURL::fromPath("/docs/a.pdf");
    const FileURL second = FileURL::fromPath("/docs/b.pdf");
    const FileURL third = FileURL::fromPath("/docs/c.pdf");
    // The revision is 7 + 64 + 3 = 74 bytes long and each path 11. A side of the key is path, one
    // separator byte and revision, 86 bytes, and one more byte stands between the sides: 2 * 86 +
    // 1 = 173, the length checked below.
    const std::string revision = "sha256:" + std::string(64, 'e') + ":10";
    store().saveExactCopyConfirmation({UUID::random(), first, revision, second, revision, Date{1}});
    // Dates count seconds from the start of 2001 in UTC, so Date{2} is stored as 00:00:02.000 on
    // that day.
    ExactCopyConfirmation reversed{UUID::random(), second, revision, first, revision, Date{2}};
    store().saveExactCopyConfirmation(reversed);
    EXPECT_EQ(sql("SELECT count(*), id, confirmed_at FROM exact_copy_confirmations"),
              "1|" + reversed.id.text() + "|2001-01-01 00:00:02.000\n");
    // The key is stored whole: its U+0000 and U+0001 are part of it.
    EXPECT_EQ(sql("SELECT length(CAST(pair_key AS BLOB)) FROM exact_copy_confirmations"),
              std::to_string(2 * (11 + 1 + revision.size()) + 1) + "\n");

    // Keys sharing the first side must not collide.
    store().saveExactCopyConfirmation({UUID::random(), first, revision, third, revision, Date{3}});
    // The same two files with one changed revision are a new pair: a confirmation holds for the
    // contents, not for the paths alone.
    const std::string otherRevision = "sha256:" + std::string(64, 'f') + ":10";
    store().saveExactCopyConfirmation({UUID::random(), first, revision, second, otherRevision, Date{4}});
    EXPECT_EQ(sql("SELECT count(*) FROM exact_copy_confirmations"), "3\n");
    // The remaining dates are 2, 3 and 4, and the entry with date 2 comes first. Order by date and
    // order of insertion agree here, so this check does not tell them apart.
    auto confirmations = store().exactCopyConfirmations();
    ASSERT_EQ(confirmations.size(), 3u);
    EXPECT_EQ(confirmations[0].id, reversed.id);
}

TEST_F(LibraryTest, CanonicallyEquivalentPathsGiveOneRowInEitherOrder) {
    // "ä" precomposed and decomposed: equal as text, different as bytes.
    const FileURL composed = FileURL::fromPath("/docs/\xC3\xA4.pdf");
    // A hex escape runs on for as long as hex digits follow; here the dot ends it. A letter from a
    // to f in that place would become part of the escape.
    const FileURL decomposed = FileURL::fromPath("/docs/a\xCC\x88.pdf");
    // The revisions are equal, so only the paths can decide which side goes first. A comparison
    // that took them for equal would keep each call's own order and store two keys.
    store().saveExactCopyConfirmation({UUID::random(), composed, "r", decomposed, "r", Date{1}});
    store().saveExactCopyConfirmation({UUID::random(), decomposed, "r", composed, "r", Date{2}});
    EXPECT_EQ(sql("SELECT count(*) FROM exact_copy_confirmations"), "1\n");
}

TEST_F(LibraryTest, ReservationsStopAtTheLimitAndCountInTheMetadata) {
    const std::string day = "2024-03-01";
    std::vector<bool> results;
    // Four attempts against a limit of 3: the counter goes 1, 2, 3, and the fourth call returns
    // false and leaves it at 3.
    for (int i = 0; i < 4; ++i) results.push_back(store().reserveAnalysisAttempt(day, 3, std::nullopt, false));
    EXPECT_EQ(results, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(sql("SELECT key, value FROM document_library_metadata"), "analysis-attempts-v1:2024-03-01|3\n");
    EXPECT_EQ(store().analysisAttemptCount(day), 3);
    // Each day has its own counter row, and a day without one counts as 0.
    EXPECT_EQ(store().analysisAttemptCount("2024-03-02"), 0);
}

TEST_F(LibraryTest, RequestKeysStopARepeatUnlessItIsAllowed) {
    const std::string day = "2024-03-01";
    EXPECT_TRUE(store().reserveAnalysisAttempt(day, 3, "key-1", false));
    // Refused because of the key, not the limit: only one of three attempts is used, and the
    // refusal uses up no further one.
    EXPECT_FALSE(store().reserveAnalysisAttempt(day, 3, "key-1", false));
    EXPECT_EQ(store().analysisAttemptCount(day), 1);
    // An allowed repeat is a full attempt and raises the counter to 2.
    EXPECT_TRUE(store().reserveAnalysisAttempt(day, 3, "key-1", true));
    EXPECT_EQ(store().analysisAttemptCount(day), 2);
    // The row that remembers the request has no day in its key, only the request key itself.
    EXPECT_EQ(sql("SELECT value FROM document_library_metadata WHERE key = 'analysis-request-v1:key-1'"),
              "reserved\n");
}

TEST_F(LibraryTest, ALimitBelowOneReservesNothingWithoutReadingTheCounter) {
    // Opening the store creates the metadata table that the next statement fills.
    store();
    // This counter cannot be parsed and would cause an error if it were read, so a plain false
    // shows that the limit is checked before it.
    sql("INSERT INTO document_library_metadata (key, value) VALUES ('analysis-attempts-v1:2024-03-01', 'abc')");
    const auto before = sql(".dump");
    for (std::int64_t limit : {0, -1})
        EXPECT_FALSE(store().reserveAnalysisAttempt("2024-03-01", limit, "key", false));
    // The request key must not be recorded either, or a later attempt with it would be refused as
    // a repeat.
    EXPECT_EQ(sql(".dump"), before);
    // An invalid day still fails first.
    EXPECT_EQ(errorOf([&] { store().reserveAnalysisAttempt("2024-02-30", 0, std::nullopt, false); }).description(),
              "Analysis attempt day is invalid: 2024-02-30");
}

TEST_F(LibraryTest, InvalidDaysKeysAndCountersFailWithTheirMessages) {
    // One reservation to try, with the counter stored beforehand and the outcome expected.
    struct Case {
        const char* name;
        std::string day;
        std::optional<std::string> requestKey;
        const char* storedCounter;  // for 2024-03-01, when set
        const char* message;        // nullptr: the reservation succeeds
    };
    // The key limit counts bytes, not characters: "ä" takes two, so 254 + 2 = 256 is accepted and
    // 255 + 2 = 257 is not. The too large counter is one above the greatest signed 64-bit value.
    // The "+2" row must stay last, because the check after the loop reads what it leaves behind.
    const Case cases[] = {
        {"month 13", "2024-13-01", std::nullopt, nullptr, "Analysis attempt day is invalid: 2024-13-01"},
        {"30 February", "2024-02-30", std::nullopt, nullptr, "Analysis attempt day is invalid: 2024-02-30"},
        {"short fields", "2024-2-3", std::nullopt, nullptr, "Analysis attempt day is invalid: 2024-2-3"},
        {"two-digit year", "24-01-01", std::nullopt, nullptr, "Analysis attempt day is invalid: 24-01-01"},
        {"leap day", "2024-02-29", std::nullopt, nullptr, nullptr},
        {"empty key", "2024-03-01", "", nullptr, "Analysis request key is invalid"},
        {"256-byte key", "2024-03-01", std::string(254, 'k') + "\xC3\xA4", nullptr, nullptr},
        {"257-byte key", "2024-03-01", std::string(255, 'k') + "\xC3\xA4", nullptr, "Analysis request key is invalid"},
        {"counter abc", "2024-03-01", std::nullopt, "abc", "Analysis attempt counter is invalid: abc"},
        {"counter -1", "2024-03-01", std::nullopt, "-1", "Analysis attempt counter is invalid: -1"},
        {"counter too large", "2024-03-01", std::nullopt, "9223372036854775808",
         "Analysis attempt counter is invalid: 9223372036854775808"},
        {"counter +2", "2024-03-01", std::nullopt, "+2", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        store();
        // Each row starts without the counters and request keys of the rows before it.
        sql("DELETE FROM document_library_metadata");
        // The counter is stored for one fixed day, so a row that sets it has to use that day, or
        // the value would never be read.
        if (row.storedCounter)
            sql(std::string("INSERT INTO document_library_metadata VALUES ('analysis-attempts-v1:2024-03-01', '") +
                row.storedCounter + "')");
        const auto before = sql("SELECT key, value FROM document_library_metadata");
        if (row.message) {
            auto error = errorOf([&] { store().reserveAnalysisAttempt(row.day, 5, row.requestKey, false); });
            EXPECT_EQ(error.domain(), kDocumentLibraryStoreErrorDomain);
            EXPECT_EQ(error.description(), row.message);
            // A failed reservation must leave neither a changed counter nor a recorded request
            // key.
            EXPECT_EQ(sql("SELECT key, value FROM document_library_metadata"), before);
        } else {
            // The limit of 5 is above every counter in the succeeding rows, so it cannot be the
            // cause of a false here.
            EXPECT_TRUE(store().reserveAnalysisAttempt(row.day, 5, row.requestKey, false));
        }
    }
    // The last row's "+2" counted as 2, so the reservation wrote 3.
    EXPECT_EQ(sql("SELECT value FROM document_library_metadata"), "3\n");
}

}  // namespace
}  // namespace document_library::testing
