#pragma once
// An import pass wired as the application wires it: the real store on a
// SQLite file, the real sign-in with tokens in memory, the real transport,
// and fake-google behind it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "fake_google/fake_google.hpp"
#include "import_store_fixture.hpp"
#include "mail_intake/gmail_http_transport.hpp"
#include "mail_intake/gmail_importer.hpp"
#include "mail_intake/gmail_oauth.hpp"
#include "mail_intake/in_memory_credential_store.hpp"
#include "support/date.hpp"
#include "support/sha256.hpp"
#include "support/unicode.hpp"

namespace mail_intake::testing {

inline const std::string kImportClientID = "123-abc.apps.googleusercontent.com";
inline constexpr double kActivation = 1'700'000'000;

class ImporterTest : public ImportStoreTest {
public:
    ImporterTest() { signIn(support::Date::now().addingSeconds(86'400)); }

    void signIn(support::Date expiresAt) {
        credentials.save(GmailTokens{std::string(kFakeAccessToken), std::string(kFakeRefreshToken), expiresAt,
                                     std::nullopt},
                         kImportClientID);
    }

    // One pass; its result, or how it ended.
    std::string pass(double activation = kActivation, std::stop_token stop = {}) {
        return passInto(inbox, activation, std::move(stop));
    }
    // One pass into that Gmail folder.
    std::string passInto(const std::string& gmailFolder, double activation = kActivation, std::stop_token stop = {}) {
        result = GmailImportResult{};
        return endOfCall([&] {
            result = importer.acquire({kImportClientID, ""}, support::FileURL::fromPath(gmailFolder, true),
                                      support::Date::fromUnixTime(activation), std::move(stop));
        });
    }

    std::string account() const { return support::sha256Hex("max@example.org"); }
    // A scenario attachment is named by its part ID, the index plus one.
    GmailAttachmentIdentity attachment(const std::string& message, std::size_t index = 0) const {
        return {account(), message, std::to_string(index + 1)};
    }
    // The name ledgers of earlier versions gave it: its attachment ID.
    GmailAttachmentIdentity formerAttachment(const std::string& message, std::size_t index = 0) const {
        return {account(), message, scenarioAttachmentID(message, index)};
    }
    std::string savedPath(const std::string& message, std::size_t index = 0) const {
        return targetPath(attachment(message, index));
    }
    // Saved as an earlier pass would have.
    void importEarlier(const std::string& message, std::size_t size, std::size_t index = 0) {
        store.importPDF(scenarioPDF(message, index, size), attachment(message, index), inboxURL());
    }
    std::vector<std::string> resultPaths() const {
        std::vector<std::string> paths;
        for (const auto& file : result.files) paths.push_back(file.path());
        return paths;
    }
    // The cursor column as sqlite3 prints it: "" without a row, "NULL" for
    // none.
    std::string cursorRow() const {
        const std::string text = sql("SELECT ifnull(value, 'NULL') FROM cursors");
        return text.empty() ? "" : text.substr(0, text.size() - 1);
    }
    std::size_t completedRows() const { return std::stoul(sql("SELECT count(*) FROM attachments WHERE completed = 1")); }
    std::size_t rows() const { return std::stoul(sql("SELECT count(*) FROM attachments")); }

    FakeGoogle google;
    GmailHTTPTransport transport{google.transportOptions()};
    InMemoryCredentialStore credentials;
    GmailOAuth oauth{transport, credentials, [](const std::string&) { return false; }};
    GmailImporter importer{store, oauth, transport};
    GmailImportResult result;
};

}  // namespace mail_intake::testing
