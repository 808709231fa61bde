#pragma once
// One bounded import pass for the signed-in Gmail account: a token, the
// account, its baseline and cursor, then up to three list pages whose
// messages' PDF attachments are saved through the import store unless the
// ledger already has them. The cursor moves only after a page is fully
// handled, so a pass that fails resumes at that page next time. A message
// that cannot be imported for a reason of its own (MessageRefusal) is
// recorded as refused and skipped from then on, one refused for someone
// else's file at its target until nothing stands there, and only in the
// folder it stands in; the pass goes on.
//
// acquire blocks its thread. A second pass while one runs is refused with
// busy, never queued.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "mail_intake/gmail_oauth.hpp"
#include "mail_intake/import_crash_seam.hpp"
#include "mail_intake/mail_http.hpp"
#include "mail_intake/mail_import_store.hpp"
#include "mail_intake/message_refusal.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"

namespace mail_intake {

struct GmailRefusedMessage {
    std::string message;  // the Gmail message ID
    MessageRefusal reason;
    friend bool operator==(const GmailRefusedMessage&, const GmailRefusedMessage&) = default;
};

struct GmailImportResult {
    // Saved by this pass, and saved earlier and still on disk, in the order
    // met; none twice.
    std::vector<support::FileURL> files;
    // Attachments the ledger already had, once per meeting.
    int skipped = 0;
    // All page slots used before the listing ended.
    bool hasMore = false;
    // Messages this pass refused, in the order met; later passes skip them
    // (one refused for someone else's file until that file is gone).
    std::vector<GmailRefusedMessage> refused;
};

class GmailImporter {
public:
    static constexpr int kPageSlots = 3;
    static constexpr std::size_t kMessagesPerPage = 25;
    static constexpr int kNewAttachments = 50;
    static constexpr std::int64_t kNewAttachmentBytes = 52'428'800;

    // The three must outlive the importer.
    GmailImporter(MailImportStore& store, GmailOAuth& oauth, MailHTTPTransport& http);

    // Fails with MailIntakeError, support::CancellationError on a stop
    // request at one of its checks, or the store's and sign-in's errors.
    GmailImportResult acquire(const GmailOAuthConfiguration& configuration, const support::FileURL& directory,
                              support::Date activatedAt, std::stop_token stop = {});

    bool isBusy() const;
    // Test-only: reached after each cursor write.
    void setCrashSeam(ImportCrashSeam seam);

private:
    class Pass;
    class BusyScope;

    MailImportStore& store_;
    GmailOAuth& oauth_;
    MailHTTPTransport& http_;
    ImportCrashSeam seam_;
    mutable std::mutex mutex_;
    bool busy_ = false;
};

}  // namespace mail_intake
