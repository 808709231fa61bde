#pragma once
// An import store on a real SQLite file in a temporary folder, with the
// Gmail folder beside it, and how a call ended as a short text.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail_intake/gmail_attachment.hpp"
#include "mail_intake/mail_import_store.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "support/error.hpp"
#include "support/file_url.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace mail_intake::testing {

// "ok", a MailIntakeError's raw value, "CancellationError", or the domain of
// any other support::Error.
inline std::string endOfCall(const std::function<void()>& call) {
    try {
        call();
    } catch (const MailIntakeError& error) {
        return std::string(error.rawValue());
    } catch (const support::CancellationError&) {
        return "CancellationError";
    } catch (const support::Error& error) {
        return error.domain();
    }
    return "ok";
}

// "%PDF-" and then random bytes, `size` in all.
inline std::string pdfOfSize(std::size_t size, unsigned seed = 1) {
    std::string bytes = "%PDF-";
    bytes += support::testing::randomBytes(size - bytes.size(), seed);
    return bytes;
}

// The folder's entry names, sorted.
inline std::vector<std::string> entryNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ImportStoreTest : public ::testing::Test {
public:
    std::string sql(const std::string& statement) const {
        return support::testing::commandOutput("sqlite3 " + support::testing::shellQuoted(databasePath) + " " +
                                               support::testing::shellQuoted(statement));
    }
    std::string fileName(const GmailAttachmentIdentity& attachment) const {
        return "gmail-" + attachment.key() + ".pdf";
    }
    std::string targetPath(const GmailAttachmentIdentity& attachment) const {
        return inbox + "/" + fileName(attachment);
    }
    support::FileURL inboxURL() const { return support::FileURL::fromPath(inbox, true); }

    support::testing::TemporaryFolder folder;
    const std::string databasePath = folder / "Daten/mail-intake.sqlite";
    const std::string inbox = folder / "Gmail";
    MailImportStore store{support::FileURL::fromPath(databasePath)};
    const GmailAttachmentIdentity identity{std::string(64, 'a'), "18c0", "ANGj"};
};

}  // namespace mail_intake::testing
