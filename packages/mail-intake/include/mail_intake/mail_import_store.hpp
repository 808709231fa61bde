#pragma once
// The Gmail intake's own database ("mail-intake.sqlite"): the ledger of
// attachments taken in and of messages refused, each account's
// list cursor and baseline, and the crash-safe write of one attachment into
// the Gmail folder.
//
// An attachment is written under a hidden name, synced, and only then given
// its name "gmail-<key>.pdf" by a rename that never replaces; its ledger row
// is marked complete after the folder is synced. A crash therefore leaves
// under the final name nothing or every byte, and at most a hidden
// ".gmail-<key>.<UUID>.part" file, which the next import of that attachment,
// or the next pass once it is old, removes. No entry is ever overwritten.
//
// Every call blocks its thread; database errors of the access layer and file
// errors of the folder's creation pass through unchanged.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail_intake/gmail_attachment.hpp"
#include "mail_intake/import_crash_seam.hpp"
#include "mail_intake/message_refusal.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"
#include "support/sqlite.hpp"

namespace mail_intake {

struct StoredRefusal {
    MessageRefusal reason;
    // For foreignFile: the name in the Gmail folder that someone else's
    // entry held. None from versions that did not record it.
    std::optional<std::string> target;
    // The Gmail folder (standardized path) that entry stands in: the
    // refusal holds only for passes into that folder. None from versions
    // that did not record it, unless the ledger told it when the store was
    // brought up to date.
    std::optional<std::string> folder;
    friend bool operator==(const StoredRefusal&, const StoredRefusal&) = default;
};

class MailImportStore {
public:
    static constexpr std::int64_t kMaximumAttachmentBytes = 10'485'760;

    // Creates the file's folder and the file when missing and brings the
    // schema up to date.
    explicit MailImportStore(const support::FileURL& url);

    // The account's list start in whole seconds since 1970: the stored one,
    // or the floor of the activation date, stored with the account's cursor
    // dropped. invalidResponse for a date before 1970, not finite, or not
    // below 2^63 seconds.
    std::int64_t baseline(std::string_view account, support::Date activatedAt);

    std::optional<std::string> cursor(std::string_view account);
    // None stores NULL: the next pass lists from the newest message.
    void saveCursor(const std::optional<std::string>& value, std::string_view account);

    // The file of a completed import, whether or not it still exists.
    std::optional<support::FileURL> existing(const GmailAttachmentIdentity& identity);

    // Why the account's message was refused, if it was.
    std::optional<StoredRefusal> refusal(std::string_view account, std::string_view message);
    // Records the refusal; a message refused before keeps its first reason.
    void refuse(std::string_view account, std::string_view message, MessageRefusal reason,
                const std::optional<std::string>& target = std::nullopt,
                const std::optional<std::string>& folder = std::nullopt);
    // The message is no longer refused: the next pass looks at it again.
    void withdrawRefusal(std::string_view account, std::string_view message);

    // Writes the attachment into the folder and returns its file. Fails with
    // invalidResponse (data or folder refused), importConflict (a completed
    // row of other bytes or another folder, the folder holds something
    // else, a write or sync failed) or support::CancellationError.
    //
    // An incomplete row proves no file: one left for another folder (the
    // user chose another Gmail folder), or for other bytes at a name where
    // nothing stands, gives way to this import and takes its path, digest
    // and size; nothing in the other folder is touched. Where an entry
    // stands at the name of a row of other bytes, the attachment is a
    // RefusedAttachment (foreignFile) until that entry is gone.
    support::FileURL importPDF(std::string_view data, const GmailAttachmentIdentity& identity,
                               const support::FileURL& directory, std::stop_token stop = {});

    void setCrashSeam(ImportCrashSeam seam);

private:
    void reach(ImportCrashPoint point) const;

    support::Database database_;
    ImportCrashSeam seam_;
};

}  // namespace mail_intake
