#pragma once
// The application's side of the Gmail intake: the sign-in, its removal and
// one import pass, serialised through one `working` flag on the main thread.
// A call that finds the flag set is refused at once (a pass silently, a
// sign-in or removal with busy); nothing ever waits for it.
//
// Every blocking engine call (the keyring, SQLite, HTTPS) runs on the inbox
// worker with a stop token that the caller's flag and the service's own stop
// request both end; the engines stop at their next check.
#include <QObject>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "coordinator/mail/gmail_sign_in.hpp"
#include "coordinator/operations/task_handle.hpp"
#include "mail_intake/gmail_credential_store.hpp"
#include "mail_intake/gmail_http_transport.hpp"
#include "mail_intake/gmail_importer.hpp"
#include "mail_intake/gmail_oauth.hpp"
#include "support/date.hpp"
#include "support/file_url.hpp"

namespace vaderuzuze {

// What the service works with; production() is the application's.
struct GmailSourceEnvironment {
    // Empty in the application.
    mail_intake::GmailHTTPTransportOptions transport;
    std::shared_ptr<mail_intake::GmailCredentialStore> credentials;
    // Called on the worker; the application's hands the URL to the desktop
    // on the main thread.
    mail_intake::OpenURL openURL;
    // The intake's own database.
    support::FileURL database;
    // The wall clock of the background throttle and the poll time.
    std::function<support::Date()> now = &support::Date::now;
    mail_intake::GmailOAuthEnvironment oauth;

    // The keyring item "com.zazu.vaderuzuze.gmail-oauth.v1", the desktop's
    // browser and "mail-intake.sqlite" in the application's data folder.
    static GmailSourceEnvironment production();
};

class GmailSourceService final : public QObject, public GmailSignIn {
    Q_OBJECT

public:
    // Unforced passes run at most this often.
    static constexpr double kBackgroundSpacingSeconds = 300;

    // The one instance of the application, made on first use with the
    // production environment and never released.
    static GmailSourceService& shared();
    // Asks the shared instance, when one was made, to stop what it runs; the
    // application's exit does so before it stops the coordinator.
    static void requestSharedStop();
    // The environment the shared instance is made with instead of the
    // production one, for a program that plays Google itself; false once
    // the shared instance exists.
    static bool configureShared(GmailSourceEnvironment environment);

    explicit GmailSourceService(GmailSourceEnvironment environment, QObject* parent = nullptr);
    ~GmailSourceService() override;

    QCoro::Task<> connect(std::string clientID, std::string secret) override;
    QCoro::Task<> disconnect(std::string clientID) override;
    bool working() const override { return working_; }

    // One import pass into the stored Gmail folder; none when it was not
    // started: another call works, or an unforced call finds background
    // fetching off or the last pass less than 300 s ago. Fails with
    // configurationMissing (client ID or folder not stored), the store's
    // error, or the pass's. `cancellation` stops the pass at its next check.
    QCoro::Task<std::optional<mail_intake::GmailImportResult>> fetch(bool force,
                                                                     CancellationFlag cancellation = {});

    // Ends a waiting sign-in or a running pass at its next check, and every
    // later one at once.
    void requestStop();
    // How many importers were made: one per process at most.
    int importersMade() const;

private:
    struct Engine;
    class WorkingScope;
    // The stop source of the sign-in or pass that sets `working`: requested
    // by the service's stop request (also one made before) and by
    // `cancellation`.
    std::stop_token beginCall(const CancellationFlag& cancellation);

    GmailSourceEnvironment environment_;
    std::shared_ptr<Engine> engine_;
    bool stopRequested_ = false;
    std::stop_source call_;
    bool working_ = false;
};

}  // namespace vaderuzuze
