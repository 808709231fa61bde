#pragma once
// The Gmail intake as the application wires it, with Google played by
// fake-google on 127.0.0.1: a real coordinator over a real library whose
// watched inbox folder is the Gmail folder, and a Gmail service over the
// real transport, sign-in, import store and importer. Only the sign-in's
// tokens (in memory), the browser and the wall clock of the background
// throttle are the test's.
#include <QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/mail/gmail_source_service.hpp"
#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "event_loop.hpp"
#include "fake_browser.hpp"
#include "gmail_settings.hpp"
#include "fake_google/fake_google.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "mail_intake/in_memory_credential_store.hpp"
#include "mail_intake/mail_import_store.hpp"
#include "support/sha256.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "support/date.hpp"
#include "support/paths.hpp"
#include "coordinator_records.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze::testing {

inline const std::string kGmailClientID = "123-abc.apps.googleusercontent.com";
// Messages of the scenarios arrive just after this activation date.
inline constexpr double kGmailActivation = 1'700'000'000;
inline constexpr std::int64_t kMessagesReceived = 1'700'000'001;
inline const std::string kGmailUnconfigured = "Gmail: Eigene Google-OAuth-Desktop-Client-ID fehlt oder ist ungültig.";

inline QVariant gmailSetting(const QString& key) { return ObservedSettings::shared().value(key); }
inline void storeGmailSetting(const QString& key, const QVariant& value) {
    ObservedSettings::shared().setValue(key, value);
}

// The data folder, Google and the sign-in's tokens of one run of the
// application; services and coordinators come and go over them.
struct GmailWorld {
    GmailWorld() {
        std::filesystem::create_directories(inboxPath());
        std::filesystem::create_directories(dataFolder());
    }

    std::string inboxPath() const { return support::resolvingSymlinks(library.folder / "Gmail"); }
    std::string dataFolder() const { return support::resolvingSymlinks(library.folder / "Daten"); }
    support::FileURL database() const {
        return support::FileURL::fromPath(dataFolder() + "/mail-intake.sqlite");
    }

    GmailSourceEnvironment environment() {
        GmailSourceEnvironment environment;
        environment.transport = google.transportOptions();
        environment.credentials = credentials;
        environment.openURL = [this](const std::string& url) { return browser->open(url); };
        environment.database = database();
        environment.now = [this] { return now; };
        // A lost browser ends a test in seconds, not in two minutes.
        environment.oauth.deadlines.callback = std::chrono::seconds(10);
        return environment;
    }

    // Tokens as a sign-in stores them, valid for a day.
    void signIn() {
        credentials->save(mail_intake::GmailTokens{std::string(mail_intake::testing::kFakeAccessToken),
                                                   std::string(mail_intake::testing::kFakeRefreshToken),
                                                   support::Date::now().addingSeconds(86'400), std::nullopt},
                          kGmailClientID);
    }

    // The stored Gmail settings of a configured, switched-on intake.
    void configure() {
        storeGmailSetting(gmail_keys::clientID, QString::fromStdString(kGmailClientID));
        storeGmailSetting(gmail_keys::directory, QString::fromStdString(inboxPath()));
        storeGmailSetting(gmail_keys::backgroundEnabled, true);
        storeGmailSetting(GmailSourceSettings::activationKey(QString::fromStdString(kGmailClientID)),
                          kGmailActivation);
    }

    // Messages "<prefix>1" ... with `pdfs` attachments of 1,000 bytes each,
    // received just after the activation.
    void addMessages(const std::string& prefix, std::size_t count, std::size_t pdfs = 1, std::size_t first = 1) {
        std::vector<mail_intake::testing::ScenarioMessage> messages;
        for (std::size_t i = first; i < first + count; ++i)
            messages.push_back({prefix + std::to_string(i), std::vector<std::size_t>(pdfs, 1'000)});
        google.addScenario(messages, kMessagesReceived);
    }
    // The scenario's attachment as the ledger names it: by its part ID,
    // the index plus one.
    static mail_intake::GmailAttachmentIdentity attachment(const std::string& message, std::size_t index = 0) {
        return {support::sha256Hex("max@example.org"), message, std::to_string(index + 1)};
    }
    std::string savedPath(const std::string& message, std::size_t index = 0) const {
        return inboxPath() + "/gmail-" + attachment(message, index).key() + ".pdf";
    }
    // Saved by an earlier pass, through the import store on the database.
    void importEarlier(const std::string& message, std::size_t index = 0) {
        mail_intake::MailImportStore store(database());
        store.importPDF(mail_intake::testing::scenarioPDF(message, index, 1'000), attachment(message, index),
                        support::FileURL::fromPath(inboxPath(), true));
    }

    // The files of the Gmail folder by name.
    std::vector<std::string> savedNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(inboxPath()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TemporaryLibrary library;
    mail_intake::testing::FakeGoogle google;
    std::shared_ptr<mail_intake::InMemoryCredentialStore> credentials =
        std::make_shared<mail_intake::InMemoryCredentialStore>();
    std::unique_ptr<mail_intake::testing::FakeBrowser> browser =
        std::make_unique<mail_intake::testing::FakeBrowser>(google.transportOptions());
    support::Date now = support::Date::fromUnixTime(1'800'000'000);
};

// One run: the world, a coordinator watching the Gmail folder and the
// service it fetches through.
class GmailIntakeTest : public ::testing::Test {
protected:
    GmailIntakeTest() {
        clearGmailSettings();
        inbox = makeRoot(world.inboxPath(), document_library::LibraryRootRole::inbox);
        world.library.store->saveRoot(inbox);
        QCoro::waitFor(coordinator.reload(std::nullopt));
        access.setGmailSource(*service);
        world.configure();
        world.signIn();
    }
    ~GmailIntakeTest() override {
        stopAndSettle(coordinator);
        runEventsUntil([this] { return !service->working(); }, std::chrono::seconds(30));
        drainPostedEvents();
        clearGmailSettings();
    }

    void fetch(bool force) { QCoro::waitFor(coordinator.fetchMail(force)); }
    double lastPoll() const { return gmailSetting(gmail_keys::lastPoll).toDouble(); }
    bool backgroundOn() const { return gmailSetting(gmail_keys::backgroundEnabled).toBool(); }
    // Source paths of the stored items, by file name.
    std::vector<std::string> itemNames() const {
        std::vector<std::string> names;
        for (const auto& item : world.library.store->items()) names.push_back(item.sourceURL.lastPathComponent());
        std::sort(names.begin(), names.end());
        return names;
    }

    GmailWorld world;
    InboxCoordinator coordinator{world.library.store, std::nullopt, world.library.compressionNamespace};
    InboxCoordinatorTesting access{coordinator};
    std::unique_ptr<GmailSourceService> service = std::make_unique<GmailSourceService>(world.environment());
    document_library::LibraryRoot inbox{support::UUID::random(), support::FileURL::fromPath("/", true),
                                        document_library::LibraryRootRole::inbox, true, false};
};

}  // namespace vaderuzuze::testing
