// The keyring store against a real Secret Service: these run inside the
// private session that tests/secret_service_session.sh sets up and skip
// anywhere else, so that no test ever reaches a developer's own keyring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "mail_intake/gmail_keychain.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "oauth_fixture.hpp"
#include "support_testing/child_process.hpp"

namespace mail_intake {
namespace {

using Case = MailIntakeError::Case;
using testing::endOf;

// Explicit conversion to std::string lets the constant go straight into secretTool's argument
// lists, so the outside queries use the very service name the store declares.
const std::string kService(GmailKeychain::kService);
const std::string kClient = "111-one.apps.googleusercontent.com";
const std::string kOtherClient = "222-two.apps.googleusercontent.com";

// An unset variable matches no kind, so a plain test run skips everything here. The value also
// picks the group: "keyring" and "none" never run in the same process environment.
bool inSession(std::string_view kind) {
    const char* session = std::getenv("VZ_SECRET_SERVICE");
    return session != nullptr && session == kind;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test body would carry on. Keep it as the first statement of
// a test, ahead of any keychain call.
#define SKIP_OUTSIDE_SESSION(kind)                                                                     \
    if (!inSession(kind))                                                                              \
    GTEST_SKIP() << "needs the private Secret Service session: ctest -R mail_intake_secret_service"

// Gives the tests a view of the keyring that doesn't pass through GmailKeychain. The exit status
// is dropped, so callers judge success by the output or by a following itemCount.
std::string secretTool(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt) {
    arguments.insert(arguments.begin(), "/usr/bin/secret-tool");
    support::testing::ChildProcess tool(arguments);
    if (input) tool.send(*input);
    // The store command reads the secret until end of input, so this must come before readAll, or
    // both processes would wait on each other.
    tool.closeInput();
    std::string output = tool.readAll();
    tool.wait();
    return output;
}

// Items of our service, as secret-tool lists them: one "[path]" line each.
int itemCount(const std::string& account) {
    const std::string listing = secretTool({"search", "--all", "service", kService, "account", account});
    int count = 0;
    // Only a bracket at the start of a line counts. The first line has no newline before it and is
    // added separately: "[/1]\nlabel = a\n[/2]" gives one here and one below, so 2.
    for (std::size_t at = listing.find("\n["); at != std::string::npos; at = listing.find("\n[", at + 1)) ++count;
    if (listing.starts_with("[")) ++count;
    return count;
}

// Only the access token varies, so comparing whole values shows which save a load returned.
GmailTokens tokens(std::string access) {
    return {std::move(access), "refresh-" + std::string(60, 'r'), support::Date{100}, "secret"};
}

TEST(GmailKeychainTest, OneItemPerClientIDReplacedInPlace) {
    SKIP_OUTSIDE_SESSION("keyring");
    GmailKeychain keychain;
    // The second client's item is there throughout, to show that replacing and removing kClient's
    // item leaves it alone.
    keychain.save(tokens("other"), kOtherClient);
    keychain.save(tokens("first"), kClient);
    keychain.save(tokens("second"), kClient);
    EXPECT_EQ(itemCount(kClient), 1);
    EXPECT_EQ(keychain.load(kClient), tokens("second"));
    EXPECT_EQ(keychain.load("333-none.apps.googleusercontent.com"), std::nullopt);

    keychain.remove(kClient);
    // Removing an absent item must be a quiet no-op; an exception here would fail the test.
    keychain.remove(kClient);
    EXPECT_EQ(itemCount(kClient), 0);
    EXPECT_EQ(keychain.load(kClient), std::nullopt);
    EXPECT_EQ(keychain.load(kOtherClient), tokens("other"));
    EXPECT_EQ(itemCount(kOtherClient), 1);
    keychain.remove(kOtherClient);
}

TEST(GmailKeychainTest, AnItemStoredByAnotherToolIsFoundKeptWhenUnreadableAndOverwritten) {
    SKIP_OUTSIDE_SESSION("keyring");
    secretTool({"store", "--label=planted", "service", kService, "account", kClient}, "not json");
    ASSERT_EQ(itemCount(kClient), 1);
    GmailKeychain keychain;
    // Unreadable content must raise an error, not come back as nullopt, which stands for no item
    // at all.
    EXPECT_EQ(endOf([&] { (void)keychain.load(kClient); }).error, Case::credentialsUnavailable);
    EXPECT_EQ(secretTool({"lookup", "service", kService, "account", kClient}), "not json");

    // Saving must replace the planted item without having to parse it, and without adding a second
    // one.
    keychain.save(tokens("fresh"), kClient);
    EXPECT_EQ(itemCount(kClient), 1);
    EXPECT_EQ(keychain.load(kClient), tokens("fresh"));
    keychain.remove(kClient);
    EXPECT_EQ(itemCount(kClient), 0);
}

// The sign-in with the keyring as its store: the tokens and the secret end
// up in the keyring's encrypted file and nowhere else under HOME.
TEST(GmailKeychainTest, ASignInLeavesNoTokenOutsideTheKeyringsOwnFile) {
    SKIP_OUTSIDE_SESSION("keyring");
    const char* root = std::getenv("VZ_SECRET_SERVICE_HOME");
    // Fatal on purpose, since root is handed to the directory iterator below.
    ASSERT_NE(root, nullptr);
    testing::FakeGoogle google;
    GmailHTTPTransport transport(google.transportOptions());
    GmailKeychain keychain;
    testing::FakeBrowser browser(google.transportOptions());
    google.oauth().expectClientSecret("client-secret-value-7f3a");
    GmailOAuth oauth(transport, keychain, [&](const std::string& url) { return browser.open(url); });
    const GmailOAuthConfiguration configuration{kClient, "client-secret-value-7f3a"};
    oauth.connect(configuration);
    browser.finish();
    const auto stored = keychain.load(kClient);
    ASSERT_TRUE(stored);

    const std::vector<std::string> needles = {stored->accessToken, stored->refreshToken, *stored->clientSecret};
    int keyringFiles = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The keyring file is counted but not exempted: the search below covers it too, so
        // plain-text storage would fail.
        if (entry.path().filename() == "login.keyring") {
            ++keyringFiles;
        }
        for (const auto& needle : needles) EXPECT_EQ(bytes.find(needle), std::string::npos) << entry.path();
    }
    // Without this, a scan of the wrong or an empty directory would find no needle and pass.
    EXPECT_EQ(keyringFiles, 1);
    keychain.remove(kClient);
}

TEST(GmailKeychainWithoutServiceTest, EveryOperationFailsPromptlyWhenNoServiceAnswers) {
    SKIP_OUTSIDE_SESSION("none");
    GmailKeychain keychain;
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"load", [&] { (void)keychain.load(kClient); }},
        {"save", [&] { keychain.save(tokens("x"), kClient); }},
        {"remove", [&] { keychain.remove(kClient); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(endOf(call).error, Case::credentialsUnavailable);
        // Measured after the call returns, so this catches slow failures but doesn't interrupt a
        // call that hangs.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

}  // namespace
}  // namespace mail_intake
