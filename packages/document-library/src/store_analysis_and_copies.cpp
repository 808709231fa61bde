// The analysis cache, the daily analysis reservations and exact-copy
// confirmations.
#include <charconv>

#include "analysis_attempts.hpp"
#include "document_library/document_library_store.hpp"
#include "exact_copy_pair_key.hpp"
#include "payload_rows.hpp"

namespace document_library {

using support::Connection;
using support::SQLValue;

namespace {

// The order must match the conditions of the lookup and the column list of the insert, since the
// values are bound by position.
std::vector<SQLValue> analysisKeyArguments(const AnalysisCacheKey& key) {
    return {key.contentRevision, key.provider, key.model, key.promptRevision, key.contextRevision,
            key.consentRevision};
}

// The key is the table's primary key, so at most one row matches. An empty optional means there is
// no such key, which differs from a key with empty text.
std::optional<std::string> metadataValue(Connection& db, const std::string& key) {
    std::optional<std::string> value;
    db.query("SELECT value FROM document_library_metadata WHERE key = ?", {key},
             [&](const support::Statement& row) {
                 if (!value) value = row.columnText(0);
             });
    return value;
}

// Inserts or overwrites in a single statement, so the caller need not look first whether the key
// exists.
void writeMetadata(Connection& db, const std::string& key, const std::string& value) {
    db.execute(
        "INSERT INTO document_library_metadata (key, value) VALUES (?, ?)\n"
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {key, value});
}

// A day without a stored counter counts as 0, so no row has to be prepared for a new day.
std::int64_t storedAttemptCount(Connection& db, const std::string& key) {
    auto stored = metadataValue(db, key);
    if (!stored) return 0;
    return parseAnalysisAttemptCounter(*stored);
}

}  // namespace

// All six parts of the key have to match. An entry saved under another prompt revision, for
// example, is not found even if the other five parts are equal.
std::optional<AnalysisCacheEntry> DocumentLibraryStore::analysisCacheEntry(const AnalysisCacheKey& key) {
    return database_->read([&](Connection& db) {
        return singlePayload<AnalysisCacheEntry>(
            db,
            "SELECT payload FROM analysis_cache_entries WHERE content_revision = ? AND provider = ? AND model = ?\n"
            "AND prompt_revision = ? AND context_revision = ? AND consent_revision = ?",
            analysisKeyArguments(key));
    });
}

void DocumentLibraryStore::saveAnalysisCacheEntry(const AnalysisCacheEntry& entry) {
    // The id goes first, then the six key parts, then the payload, giving the eight values for the
    // eight placeholders below.
    std::vector<SQLValue> arguments{entry.id.text()};
    for (auto& value : analysisKeyArguments(entry.key)) arguments.push_back(std::move(value));
    arguments.push_back(payloadValue(entry.toJson()));
    // Saving a second entry under the same six-part key keeps one row and replaces its id and
    // payload, so the earlier entry's id is gone afterwards.
    database_->write([&](Connection& db) {
        db.execute(
            "INSERT INTO analysis_cache_entries (id, content_revision, provider, model, prompt_revision, "
            "context_revision, consent_revision, payload)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
            "ON CONFLICT(content_revision, provider, model, prompt_revision, context_revision, consent_revision)\n"
            "DO UPDATE SET id = excluded.id, payload = excluded.payload",
            arguments);
    });
}

// The oldest confirmation comes first. SQLite sorts by the stored text, so this relies on the
// format that saveExactCopyConfirmation writes.
std::vector<ExactCopyConfirmation> DocumentLibraryStore::exactCopyConfirmations() {
    return database_->read([](Connection& db) {
        return payloads<ExactCopyConfirmation>(db,
                                               "SELECT payload FROM exact_copy_confirmations ORDER BY confirmed_at");
    });
}

void DocumentLibraryStore::saveExactCopyConfirmation(const ExactCopyConfirmation& confirmation) {
    // A std::string argument is bound with its length: the key holds U+0000.
    std::string pairKey = exactCopyPairKey(confirmation);
    auto payload = payloadValue(confirmation.toJson());
    // Confirming the same pair again replaces the id, date and payload of its row instead of
    // adding another, and so moves the pair in the ordered list.
    database_->write([&](Connection& db) {
        db.execute(
            "INSERT INTO exact_copy_confirmations (id, pair_key, confirmed_at, payload) VALUES (?, ?, ?, ?)\n"
            "ON CONFLICT(pair_key) DO UPDATE SET id = excluded.id, confirmed_at = excluded.confirmed_at, "
            "payload = excluded.payload",
            {confirmation.id.text(), SQLValue(pairKey), confirmation.confirmedAt.sqlDateTimeText(), payload});
    });
}

// Returns true only when an attempt was counted. With a limit of 3 and a stored count of 2, the
// call writes 3 and succeeds; the next one reads 3 and is refused without writing.
bool DocumentLibraryStore::reserveAnalysisAttempt(const std::string& day, std::int64_t limit,
                                                  const std::optional<std::string>& requestKey,
                                                  bool allowRepeat) {
    const std::string dayKey = analysisAttemptKey(day);
    const std::optional<std::string> marker = analysisRequestMarker(requestKey);
    // A limit of zero or less refuses at once, without opening a transaction.
    if (limit < 1) return false;
    // Decision and writes in one transaction: concurrent reservations can
    // never exceed the limit.
    return database_->write([&](Connection& db) {
        // This comes before the count, so a refused repeat uses up no attempt. With allowRepeat
        // the marker is not consulted, but the attempt still counts against the limit.
        if (marker && !allowRepeat && metadataValue(db, *marker)) return false;
        std::int64_t count = storedAttemptCount(db, dayKey);
        if (count >= limit) return false;
        // A 64-bit integer needs at most 19 digits and a sign, so 24 characters suffice and
        // to_chars cannot run out of room. The addition cannot overflow, because count is below
        // limit here.
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, count + 1).ptr;
        writeMetadata(db, dayKey, std::string(digits, end));
        // Only the presence of the marker is tested above, not its text. It is written in the same
        // transaction as the counter, after the limit check, so a request refused by the limit
        // leaves no marker and can be tried again.
        if (marker) writeMetadata(db, *marker, "reserved");
        return true;
    });
}

std::int64_t DocumentLibraryStore::analysisAttemptCount(const std::string& day) {
    const std::string dayKey = analysisAttemptKey(day);
    return database_->read([&](Connection& db) { return storedAttemptCount(db, dayKey); });
}

}  // namespace document_library
