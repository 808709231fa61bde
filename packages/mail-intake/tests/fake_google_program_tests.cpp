// The fake-google program, as developer tools start it: it serves a mailbox
// file, tells how to reach it through a provider file, and cleans up when
// its standard input closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_google/fake_google.hpp"
#include "mail_intake/gmail_client.hpp"
#include "mail_intake/gmail_http_transport.hpp"
#include "support/sha256.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace mail_intake {
namespace {

using support::Json;

// Turns the provider file into transport options: the CA file to trust, and the connectTo and
// resolve entries, handed over as they stand. With these the transport reaches the fake under the
// hosts the client normally uses.
GmailHTTPTransportOptions optionsFromProviderFile(const std::string& path) {
    const Json provider = support::decodeJson(support::testing::readFile(path));
    GmailHTTPTransportOptions options;
    options.certificateAuthorityFile = support::requireString(provider, "caFile");
    for (const auto& entry : support::arrayValue(provider.at("connectTo"), "connectTo"))
        options.connectTo.push_back(support::stringValue(entry, "connectTo"));
    for (const auto& entry : support::arrayValue(provider.at("resolve"), "resolve"))
        options.resolve.push_back(support::stringValue(entry, "resolve"));
    return options;
}

// Runs the whole path from the program's start to its exit: mailbox file in, provider file out,
// then account, list, attachments and download through the real client and transport.
TEST(FakeGoogleProgram, ServesAMailboxFileUntilItsInputCloses) {
    support::testing::TemporaryFolder folder;
    const std::string pdf = "%PDF-1.4\n% fake-google\n";
    support::testing::writeFile(folder / "invoice.pdf", pdf);
    // The attachment entry is tied to its part by message "18c0" and ID "ANGj", and the declared
    // size is that of the file. The address has capitals so that the account key below shows the
    // lowercasing.
    const Json mailbox{
        {"address", "Max@Example.org"},
        {"token", "token-123"},
        {"messages",
         {Json{{"id", "18c0"},
               {"receivedAt", 1'700'000'100},
               {"payload",
                {{"mimeType", "multipart/mixed"},
                 {"parts",
                  {Json{{"partId", "1"},
                        {"mimeType", "application/pdf"},
                        {"filename", "Rechnung.pdf"},
                        {"body", {{"attachmentId", "ANGj"}, {"size", pdf.size()}}}}}}}}}}},
        {"attachments", {Json{{"message", "18c0"}, {"id", "ANGj"}, {"file", folder / "invoice.pdf"}}}}};
    support::testing::writeFile(folder / "mailbox.json", support::encodeJson(mailbox));

    support::testing::ChildProcess program({FAKE_GOOGLE_PROGRAM, "--provider-file", folder / "provider.json",
                                            "--mailbox", folder / "mailbox.json"});
    // The provider file is read after this line has arrived, because the program announces there
    // that it is ready.
    ASSERT_EQ(program.readLine(), "ready");
    const GmailHTTPTransportOptions options = optionsFromProviderFile(folder / "provider.json");
    // Seen to exist here, so that its absence at the end proves a cleanup and not a file that was
    // never written.
    ASSERT_TRUE(std::filesystem::exists(options.certificateAuthorityFile));

    GmailHTTPTransport transport(options);
    const GmailClient client("token-123", transport);
    const std::string account = client.account({});
    EXPECT_EQ(account, support::sha256Hex("max@example.org"));
    // The message was received 100 seconds after this baseline, so it belongs to the listing.
    const GmailMessagePage page = client.page(std::nullopt, 1'700'000'000, {});
    ASSERT_EQ(page.messages.size(), 1U);
    const auto found = client.attachments(page.messages[0].id, account, {});
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(client.download(found[0], {}), pdf);

    // Closing the input is the signal to end. Without it the wait below would have nothing to wait
    // for, as the program serves until then.
    program.closeInput();
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(options.certificateAuthorityFile));
}

}  // namespace
}  // namespace mail_intake
