/*
 * Keeps the mail import's ledger in a SQL database and writes PDF attachments to disk in step with
 * it. The tables hold attachments, each account's cursor and baseline, and messages refused for
 * import. importPDF records an attachment as incomplete, places and syncs the file, then marks the
 * row completed; existing reports completed rows only. An import cut short between those steps is
 * picked up by the next call with the same bytes and folder.
 */
#include "mail_intake/mail_import_store.hpp"

#include <cmath>
#include <utility>

#include "attachment_file.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/message_refusal.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support/paths.hpp"
#include "support/sha256.hpp"

namespace mail_intake {

namespace {

using Case = MailIntakeError::Case;

constexpr std::string_view kPDFSignature = "%PDF-";
// 2^63: the first whole second that no signed 64-bit count holds.
constexpr double kFirstUnstorableSecond = 9'223'372'036'854'775'808.0;

// Each step builds on the schema the earlier ones leave: the refusals table from the third gains a
// column in the fourth and another in the fifth, so their order matters.
std::vector<support::Migration> migrations() {
    return {
        {"mail-intake-v1",
         [](support::Connection& connection) {
             // The unique path keeps two identities from claiming one file, and a new row starts
             // out incomplete.
             connection.execute(
                 "CREATE TABLE attachments (identity TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, digest TEXT NOT "
                 "NULL, size INTEGER NOT NULL, completed INTEGER NOT NULL DEFAULT 0)");
             connection.execute("CREATE TABLE cursors (account TEXT PRIMARY KEY, value TEXT)");
         }},
        {"mail-intake-v2-baseline",
         [](support::Connection& connection) {
             connection.execute("CREATE TABLE baselines (account TEXT PRIMARY KEY, afterSeconds INTEGER NOT NULL)");
         }},
        {"mail-intake-v3-refusals",
         [](support::Connection& connection) {
             connection.execute(
                 "CREATE TABLE refusals (account TEXT NOT NULL, message TEXT NOT NULL, reason TEXT NOT NULL, "
                 "PRIMARY KEY (account, message))");
         }},
        // The name someone else's file holds, for a refusal that ends when
        // the file goes.
        {"mail-intake-v4-refusal-targets",
         [](support::Connection& connection) { connection.execute("ALTER TABLE refusals ADD COLUMN target TEXT"); }},
        // The folder that entry stands in, for a refusal that holds only
        // for passes into that folder. A refusal recorded before is of the
        // folder its attachment's incomplete row names, when one does.
        {"mail-intake-v5-refusal-folders",
         [](support::Connection& connection) {
             connection.execute("ALTER TABLE refusals ADD COLUMN folder TEXT");
             // With path "/a/b/x.pdf" (10 characters) and target "x.pdf" (5), the text from
             // position 5 is "/x.pdf" and matches, and the first 10 - 5 - 1 = 4 characters give
             // "/a/b". Matching the slash too keeps "yx.pdf" from passing for "x.pdf". With no
             // matching row, folder becomes null.
             connection.execute(
                 "UPDATE refusals SET folder = (SELECT substr(path, 1, length(path) - length(refusals.target) - 1) "
                 "FROM attachments WHERE completed = 0 AND "
                 "substr(path, length(path) - length(refusals.target)) = '/' || refusals.target) "
                 "WHERE target IS NOT NULL");
         }},
    };
}

// Called from the constructor's initializer, so the parent folder exists before the database is
// opened there.
std::string openedDatabase(const support::FileURL& url) {
    support::createDirectories(url.deletingLastPathComponent().path());
    return url.path();
}

struct LedgerRow {
    std::string path;
    std::string digest;
    std::int64_t size = 0;
    bool completed = false;
};

// Reads columns by name, so their order in the table does not matter. None means the attachment
// has never been recorded; an incomplete import still gives a row.
std::optional<LedgerRow> ledgerRow(support::Connection& connection, const std::string& key) {
    std::optional<LedgerRow> row;
    auto statement = connection.prepare("SELECT * FROM attachments WHERE identity = ?");
    statement.bindText(1, key);
    if (statement.step()) {
        const auto column = [&](std::string_view name) { return statement.columnIndex(name).value_or(-1); };
        row = LedgerRow{statement.columnText(column("path")), statement.columnText(column("digest")),
                        statement.columnInt64(column("size")), statement.columnInt64(column("completed")) == 1};
    }
    return row;
}

}  // namespace

// Migrations run here, before any other method can query the tables.
MailImportStore::MailImportStore(const support::FileURL& url) : database_(openedDatabase(url)) {
    database_.migrate(migrations());
}

void MailImportStore::setCrashSeam(ImportCrashSeam seam) { seam_ = std::move(seam); }

void MailImportStore::reach(ImportCrashPoint point) const {
    if (seam_) seam_(point);
}

// The first activation time recorded for an account wins: later calls return the stored second and
// ignore their own, though it must still be in range.
std::int64_t MailImportStore::baseline(std::string_view account, support::Date activatedAt) {
    const double seconds = activatedAt.unixTime();
    // The negated range refuses a NaN as well as times before 1970 or from 2^63 seconds on, so the
    // cast below cannot overflow.
    if (!(seconds >= 0 && seconds < kFirstUnstorableSecond)) throw MailIntakeError(Case::invalidResponse);
    // Rounds down, so an activation at 100.9 gives 100 and the baseline is never later than the
    // activation.
    const auto floored = static_cast<std::int64_t>(std::floor(seconds));
    return database_.write([&](support::Connection& connection) {
        std::optional<std::int64_t> stored;
        connection.query("SELECT afterSeconds FROM baselines WHERE account = ?", {account},
                         [&](const support::Statement& row) { stored = row.columnInt64(0); });
        if (stored) return *stored;
        connection.execute("INSERT INTO baselines(account,afterSeconds) VALUES (?,?)",
                           {account, static_cast<long long>(floored)});
        // A cursor saved before the account had a baseline is dropped in the same write that sets
        // it, so paging does not resume from a position that predates it.
        connection.execute("DELETE FROM cursors WHERE account = ?", {account});
        return floored;
    });
}

// An account without a row and one whose stored value is null both give none.
std::optional<std::string> MailImportStore::cursor(std::string_view account) {
    return database_.read([&](support::Connection& connection) {
        std::optional<std::string> value;
        connection.query("SELECT value FROM cursors WHERE account = ?", {account},
                         [&](const support::Statement& row) {
                             if (!row.isNull(0)) value = row.columnText(0);
                         });
        return value;
    });
}

// Keeps one row per account: the first save inserts it, and later ones overwrite its value.
void MailImportStore::saveCursor(const std::optional<std::string>& value, std::string_view account) {
    database_.write([&](support::Connection& connection) {
        connection.execute(
            "INSERT INTO cursors(account,value) VALUES (?,?) ON CONFLICT(account) DO UPDATE SET value=excluded.value",
            {account, value});
    });
}

// Answers from the ledger alone: an attachment whose import was begun but not finished gives none,
// and the file itself is not looked for on disk.
std::optional<support::FileURL> MailImportStore::existing(const GmailAttachmentIdentity& identity) {
    const std::string key = identity.key();
    return database_.read([&](support::Connection& connection) {
        std::optional<support::FileURL> url;
        connection.query("SELECT path, completed FROM attachments WHERE identity = ?", {key},
                         [&](const support::Statement& row) {
                             if (row.columnInt64(1) == 1) url = support::FileURL::fromPath(row.columnText(0));
                         });
        return url;
    });
}

std::optional<StoredRefusal> MailImportStore::refusal(std::string_view account, std::string_view message) {
    return database_.read([&](support::Connection& connection) {
        std::optional<StoredRefusal> refusal;
        connection.query("SELECT reason, target, folder FROM refusals WHERE account = ? AND message = ?",
                         {account, message}, [&](const support::Statement& row) {
                             // A null target or folder becomes none, as in refusals recorded
                             // without one.
                             const auto text = [&](int column) {
                                 return row.isNull(column) ? std::nullopt : std::optional(row.columnText(column));
                             };
                             // A reason this version does not know still refuses.
                             refusal = StoredRefusal{
                                 messageRefusalFromRawValue(row.columnText(0)).value_or(MessageRefusal::budget),
                                 text(1), text(2)};
                         });
        return refusal;
    });
}

// The first refusal of a message stands: a second call with another reason, target or folder is
// ignored until withdrawRefusal removes the row.
void MailImportStore::refuse(std::string_view account, std::string_view message, MessageRefusal reason,
                             const std::optional<std::string>& target, const std::optional<std::string>& folder) {
    database_.write([&](support::Connection& connection) {
        connection.execute("INSERT OR IGNORE INTO refusals(account,message,reason,target,folder) VALUES (?,?,?,?,?)",
                           {account, message, rawValue(reason), target, folder});
    });
}

// Deleting a refusal that does not exist changes nothing and is not an error.
void MailImportStore::withdrawRefusal(std::string_view account, std::string_view message) {
    database_.write([&](support::Connection& connection) {
        connection.execute("DELETE FROM refusals WHERE account = ? AND message = ?", {account, message});
    });
}

// May be repeated with the same arguments: a completed import returns its path without writing the
// file again, and an incomplete one goes through placing and syncing again. Different bytes or
// another folder are a conflict once the import is completed.
support::FileURL MailImportStore::importPDF(std::string_view data, const GmailAttachmentIdentity& identity,
                                            const support::FileURL& directory, std::stop_token stop) {
    if (stop.stop_requested()) throw support::CancellationError();
    // Checked before any folder, row or file is created. Data of exactly the maximum size passes;
    // empty data fails for want of the signature.
    if (static_cast<std::int64_t>(data.size()) > kMaximumAttachmentBytes || !data.starts_with(kPDFSignature))
        throw MailIntakeError(Case::invalidResponse);
    const std::string folder = support::standardizedPath(directory.path());
    // Comes before the folders are created, so that nothing is made by way of a symbolic link.
    attachment_file::requireNoSymbolicLink(folder);
    support::createDirectories(folder);

    const std::string digest = support::sha256Hex(data);
    const std::string key = identity.key();
    // The name depends only on the attachment's key, so a retry into the same folder aims at the
    // same file.
    const attachment_file::Target target{folder, "gmail-" + key + ".pdf", key};
    const std::string targetPath = support::appendingPathComponent(folder, target.name);
    const auto size = static_cast<std::int64_t>(data.size());

    // inserted also covers an incomplete row given a new path or new bytes; incomplete is a retry
    // of the same import; complete needs no further work.
    enum class Ledger { inserted, incomplete, complete };
    // The row is looked up and changed within one write, and the file is not touched until that
    // has returned.
    const Ledger ledger = database_.write([&](support::Connection& connection) {
        if (const auto row = ledgerRow(connection, key)) {
            const bool same = row->digest == digest && row->path == targetPath && row->size == size;
            // A completed import stays bound to its file for good.
            if (row->completed) {
                if (!same) throw MailIntakeError(Case::importConflict);
                return Ledger::complete;
            }
            if (same) return Ledger::incomplete;
            // Whatever stands at the name is no file of these bytes; it
            // keeps its place, and the row its bytes, until it is gone.
            if (row->path == targetPath && !attachment_file::isVacant(folder, target.name))
                throw RefusedAttachment(Case::importConflict, MessageRefusal::foreignFile, target.name);
            // Binds the incomplete row to the new path and bytes. The condition on completed keeps
            // a finished import's record out of reach of this update.
            connection.execute(
                "UPDATE attachments SET path = ?, digest = ?, size = ? WHERE identity = ? AND completed = 0",
                {targetPath, digest, static_cast<long long>(size), key});
            return Ledger::inserted;
        }
        connection.execute("INSERT INTO attachments(identity,path,digest,size) VALUES (?,?,?,?)",
                           {key, targetPath, digest, static_cast<long long>(size)});
        return Ledger::inserted;
    });
    const support::FileURL targetURL = support::FileURL::fromPath(targetPath);
    if (ledger == Ledger::complete) return targetURL;
    // Reached only when this call wrote the row, not when it resumes one that was already there.
    if (ledger == Ledger::inserted) reach(ImportCrashPoint::ledgerInserted);
    // A stop here leaves the row incomplete, which a later call resumes.
    if (stop.stop_requested()) throw support::CancellationError();

    attachment_file::place(target, data, digest, stop, [this](ImportCrashPoint point) { reach(point); });
    // The folder entry must be on disk before the row says completed; otherwise a power loss could
    // leave a completed row whose file is gone, and later calls would return that path without
    // placing it again.
    attachment_file::syncFolder(folder);
    reach(ImportCrashPoint::folderSynced);
    // Stop is no longer checked from here on: once the file is placed, the import is carried
    // through to its completed row.
    database_.write([&](support::Connection& connection) {
        connection.execute("UPDATE attachments SET completed = 1 WHERE identity = ?", {key});
    });
    reach(ImportCrashPoint::rowCompleted);
    return targetURL;
}

}  // namespace mail_intake
