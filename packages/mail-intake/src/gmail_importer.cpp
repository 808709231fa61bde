#include "mail_intake/gmail_importer.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "attachment_file.hpp"
#include "mail_intake/gmail_client.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "mail_intake/message_refusal.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support/paths.hpp"

namespace mail_intake {

namespace {

using Case = MailIntakeError::Case;

void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw support::CancellationError();
}

}  // namespace

class GmailImporter::BusyScope {
public:
    explicit BusyScope(GmailImporter& importer) : importer_(importer) {
        std::lock_guard lock(importer_.mutex_);
        if (importer_.busy_) throw MailIntakeError(Case::busy);
        importer_.busy_ = true;
    }
    ~BusyScope() {
        std::lock_guard lock(importer_.mutex_);
        importer_.busy_ = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    GmailImporter& importer_;
};

// The working state of one pass.
class GmailImporter::Pass {
public:
    Pass(GmailImporter& importer, const GmailClient& client, std::string account, const support::FileURL& directory,
         std::stop_token stop)
        : importer_(importer), client_(client), account_(std::move(account)), directory_(directory),
          folder_(support::standardizedPath(directory.path())), stop_(std::move(stop)) {}

    GmailImportResult run(std::int64_t baseline) {
        std::optional<std::string> cursor = importer_.store_.cursor(account_);
        std::set<std::string> seenTokens;
        bool restarted = false;
        for (int slot = 0; slot < kPageSlots; ++slot) {
            checkCancellation(stop_);
            GmailMessagePage page;
            try {
                page = client_.page(cursor, baseline, stop_);
            } catch (const GmailPageError&) {
                checkCancellation(stop_);
                saveCursor(std::nullopt);
                if (restarted) throw MailIntakeError(Case::invalidResponse);
                restarted = true;
                seenTokens.clear();
                cursor.reset();
                continue;
            }
            if (page.messages.size() > kMessagesPerPage) throw MailIntakeError(Case::budgetExceeded);
            for (const auto& message : page.messages) handleMessage(message.id);
            if (page.nextPageToken && !seenTokens.insert(*page.nextPageToken).second)
                throw MailIntakeError(Case::invalidResponse);
            checkCancellation(stop_);
            saveCursor(page.nextPageToken);
            if (!page.nextPageToken) {
                result_.hasMore = false;
                return std::move(result_);
            }
            cursor = page.nextPageToken;
        }
        result_.hasMore = true;
        return std::move(result_);
    }

private:
    void handleMessage(const std::string& messageID) {
        checkCancellation(stop_);
        // Refused by an earlier pass for a reason of its own, which has not
        // gone away.
        bool refusedElsewhere = false;
        if (const auto refused = importer_.store_.refusal(account_, messageID)) {
            switch (standing(*refused)) {
            case Standing::stands: return;
            case Standing::gone: importer_.store_.withdrawRefusal(account_, messageID); break;
            case Standing::elsewhere: refusedElsewhere = true; break;
            }
        }
        try {
            std::vector<GmailAttachmentDescriptor> descriptors;
            try {
                descriptors = client_.attachments(messageID, account_, stop_);
            } catch (const MailIntakeError& error) {
                // The message's own tree or size is beyond what an import
                // takes; every pass would meet it again.
                if (error.errorCase() != Case::budgetExceeded) throw;
                throw RefusedAttachment(Case::budgetExceeded, MessageRefusal::budget);
            }
            // Over the pass's budget the pass ends, and the next one goes on
            // where it stopped: a message of many attachments takes passes,
            // never refusal.
            for (const auto& descriptor : descriptors) {
                checkCancellation(stop_);
                if (const auto earlier = existingFile(descriptor)) {
                    ++result_.skipped;
                    if (support::existsFollowingLinks(earlier->path())) append(*earlier);
                    continue;
                }
                importAttachment(descriptor);
            }
        } catch (const RefusedAttachment& refused) {
            // Refused in this folder now: that refusal takes the place of
            // the one for the other folder.
            if (refusedElsewhere) importer_.store_.withdrawRefusal(account_, messageID);
            const bool hasTarget = !refused.target().empty();
            importer_.store_.refuse(account_, messageID, refused.reason(),
                                    hasTarget ? std::optional(refused.target()) : std::nullopt,
                                    hasTarget ? std::optional(folder_) : std::nullopt);
            result_.refused.push_back({messageID, refused.reason()});
        }
    }

    enum class Standing {
        stands,
        // Its reason has gone: the refusal is withdrawn.
        gone,
        // It holds for another folder than the one this pass imports into;
        // it stays, and the message is looked at for this folder.
        elsewhere,
    };

    // Someone else's file at the target goes when the user removes it,
    // which a look at the folder tells without asking the service, and it
    // keeps nothing from a folder it does not stand in: after the user chose
    // another Gmail folder, the message is imported there. A refusal of an
    // earlier version names no target; its message is looked at once more.
    // Size and content stay what they are.
    Standing standing(const StoredRefusal& refused) const {
        if (refused.reason != MessageRefusal::foreignFile) return Standing::stands;
        if (!refused.target) return Standing::gone;
        if (refused.folder && *refused.folder != folder_) return Standing::elsewhere;
        return attachment_file::isVacant(folder_, *refused.target) ? Standing::gone : Standing::stands;
    }

    // The ledger's file for the attachment, also when an earlier version
    // recorded it by its attachment ID.
    std::optional<support::FileURL> existingFile(const GmailAttachmentDescriptor& descriptor) const {
        if (auto file = importer_.store_.existing(descriptor.identity)) return file;
        if (descriptor.formerIdentity) return importer_.store_.existing(*descriptor.formerIdentity);
        return std::nullopt;
    }

    void importAttachment(const GmailAttachmentDescriptor& descriptor) {
        if (saved_ >= kNewAttachments || bytes_ + descriptor.size > kNewAttachmentBytes)
            throw MailIntakeError(Case::budgetExceeded);
        const std::string data = client_.download(descriptor, stop_);
        checkCancellation(stop_);
        const support::FileURL saved = importer_.store_.importPDF(data, descriptor.identity, directory_, stop_);
        bytes_ += static_cast<std::int64_t>(data.size());
        append(saved);
        ++saved_;
    }

    void append(const support::FileURL& url) {
        if (std::find(result_.files.begin(), result_.files.end(), url) == result_.files.end())
            result_.files.push_back(url);
    }

    void saveCursor(const std::optional<std::string>& value) {
        importer_.store_.saveCursor(value, account_);
        if (importer_.seam_) importer_.seam_(ImportCrashPoint::cursorWritten);
    }

    GmailImporter& importer_;
    const GmailClient& client_;
    const std::string account_;
    const support::FileURL directory_;
    const std::string folder_;
    const std::stop_token stop_;
    GmailImportResult result_;
    int saved_ = 0;
    std::int64_t bytes_ = 0;
};

GmailImporter::GmailImporter(MailImportStore& store, GmailOAuth& oauth, MailHTTPTransport& http)
    : store_(store), oauth_(oauth), http_(http) {}

GmailImportResult GmailImporter::acquire(const GmailOAuthConfiguration& configuration,
                                         const support::FileURL& directory, support::Date activatedAt,
                                         std::stop_token stop) {
    const BusyScope busy(*this);
    // Hidden files of imports that were killed, whichever attachment they
    // were for: that attachment may never come again.
    attachment_file::removeStaleParts(support::standardizedPath(directory.path()), std::chrono::system_clock::now());
    const std::string token = oauth_.accessToken(configuration, stop);
    const GmailClient client(token, http_);
    std::string account = client.account(stop);
    const std::int64_t baseline = store_.baseline(account, activatedAt);
    return Pass(*this, client, std::move(account), directory, std::move(stop)).run(baseline);
}

bool GmailImporter::isBusy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void GmailImporter::setCrashSeam(ImportCrashSeam seam) { seam_ = std::move(seam); }

}  // namespace mail_intake
