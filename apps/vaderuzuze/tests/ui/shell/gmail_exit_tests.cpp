// The program's end while the Gmail intake works, in the shell child against
// fake-google: a quit while a sign-in waits for the browser, and a quit
// during a download, each end with success within two seconds. The Gmail
// folder is left with nothing but what the import store promises: whole
// "gmail-<key>.pdf" files and its own hidden leftovers.
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "fake_google/fake_google.hpp"
#include "support/date.hpp"
#include "support/json.hpp"
#include "support_testing/files.hpp"
#include "whole_program_fixture.hpp"

namespace vaderuzuze {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mail_intake::testing::RequestKind;

class GmailExit : public testing::WholeProgram {
protected:
    GmailExit() {
        support::testing::writeFile(home / "provider.json", support::encodeJson(google.providerFile()));
    }
    ~GmailExit() override { google.releaseHeld(); }

    void launchWithGoogle() {
        auto environment = this->environment();
        environment.insert("VZ_GMAIL_PROVIDER", QString::fromStdString(home / "provider.json"));
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        process.setProcessEnvironment(environment);
        process.start(QString::fromUtf8(SHELL_CHILD_PATH), {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // Quits and expects the end with success within two seconds.
    void quitPromptly() {
        const auto asked = std::chrono::steady_clock::now();
        send("quit");
        ASSERT_TRUE(process.waitForFinished(10000)) << output;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
        const std::string errors = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors;
        EXPECT_EQ(process.exitCode(), 0) << errors;
        EXPECT_NE(errors.find("coordinator stopped, watching: no"), std::string::npos) << errors;
    }

    mail_intake::testing::FakeGoogle google;
};

TEST_F(GmailExit, AQuitWhileASignInWaitsForTheBrowserEndsPromptly) {
    launchWithGoogle();
    ASSERT_TRUE(awaitLine("started")) << output;
    send("gmail-signin");
    ASSERT_TRUE(awaitLine("browser asked")) << output;
    quitPromptly();
}

TEST_F(GmailExit, AQuitDuringADownloadEndsPromptlyAndLeavesOnlyWhatTheStorePromises) {
    watchInboxWithOnePDF();
    google.addScenario({{"m1", {200'000}}, {"m2", {200'000}}},
                       static_cast<std::int64_t>(support::Date::now().unixTime()) + 3'600);
    google.holdRequests(RequestKind::attachment);
    launchWithGoogle();
    ASSERT_TRUE(awaitLine("started")) << output;
    send("gmail-fetch");
    google.waitUntilHeld();
    quitPromptly();
    google.releaseHeld();

    const std::regex promised(R"((Rechnung\.pdf|gmail-[0-9a-f]{64}\.pdf|\.gmail-[0-9a-f]{64}\..+\.part))");
    for (const auto& entry : fs::directory_iterator(home / "Eingang"))
        EXPECT_TRUE(std::regex_match(entry.path().filename().string(), promised)) << entry.path();
}

}  // namespace
}  // namespace vaderuzuze
