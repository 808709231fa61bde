#include "coordinator/mail/gmail_source_service.hpp"

#include <QString>
#include <QVariant>

#include <atomic>
#include <utility>

#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/operations/inbox_worker.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "mail_intake/mail_import_store.hpp"
#include "mail_intake/mail_intake_error.hpp"

namespace vaderuzuze {
namespace {

using mail_intake::MailIntakeError;

GmailSourceService* madeShared = nullptr;
std::optional<GmailSourceEnvironment>& sharedEnvironment() {
    static std::optional<GmailSourceEnvironment> environment;
    return environment;
}

QString storedText(const QString& key) { return ObservedSettings::shared().value(key, QString()).toString(); }

}  // namespace

// What the worker touches: shared with each call's closure, so that a call
// still running when its service goes keeps what it uses.
struct GmailSourceService::Engine {
    explicit Engine(const GmailSourceEnvironment& environment)
        : transport(environment.transport),
          credentials(environment.credentials),
          oauth(transport, *credentials, environment.openURL, environment.oauth),
          importTransport(environment.transport),
          database(environment.database) {}

    mail_intake::GmailHTTPTransport transport;
    std::shared_ptr<mail_intake::GmailCredentialStore> credentials;
    mail_intake::GmailOAuth oauth;
    mail_intake::GmailHTTPTransport importTransport;
    support::FileURL database;
    // Made by the first pass past the configuration check and kept: the
    // `working` flag keeps passes one at a time, so only one worker at a
    // time reaches them.
    std::unique_ptr<mail_intake::MailImportStore> store;
    std::unique_ptr<mail_intake::GmailImporter> importer;
    std::atomic<int> importersMade{0};

    mail_intake::GmailImporter& importerForPass() {
        if (!importer) {
            store = std::make_unique<mail_intake::MailImportStore>(database);
            importer = std::make_unique<mail_intake::GmailImporter>(*store, oauth, importTransport);
            ++importersMade;
        }
        return *importer;
    }
};

// Sets `working` and clears it on every way out of the call, on the main
// thread where the call resumes.
class GmailSourceService::WorkingScope {
public:
    explicit WorkingScope(bool& working) : working_(working) { working_ = true; }
    ~WorkingScope() { working_ = false; }
    WorkingScope(const WorkingScope&) = delete;
    WorkingScope& operator=(const WorkingScope&) = delete;

private:
    bool& working_;
};

GmailSourceService& GmailSourceService::shared() {
    if (madeShared == nullptr) {
        auto& configured = sharedEnvironment();
        madeShared = new GmailSourceService(configured ? std::move(*configured) : GmailSourceEnvironment::production());
        configured.reset();
    }
    return *madeShared;
}

bool GmailSourceService::configureShared(GmailSourceEnvironment environment) {
    if (madeShared != nullptr) return false;
    sharedEnvironment() = std::move(environment);
    return true;
}

void GmailSourceService::requestSharedStop() {
    if (madeShared != nullptr) madeShared->requestStop();
}

std::shared_ptr<GmailSignIn> sharedGmailSignIn() {
    // Not owned: the shared service lives to the end of the process.
    return std::shared_ptr<GmailSignIn>(std::shared_ptr<GmailSignIn>(), &GmailSourceService::shared());
}

GmailSourceService::GmailSourceService(GmailSourceEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), engine_(std::make_shared<Engine>(environment_)) {}

GmailSourceService::~GmailSourceService() = default;

void GmailSourceService::requestStop() {
    stopRequested_ = true;
    call_.request_stop();
}

int GmailSourceService::importersMade() const { return engine_->importersMade.load(); }

std::stop_token GmailSourceService::beginCall(const CancellationFlag& cancellation) {
    call_ = std::stop_source();
    if (stopRequested_) call_.request_stop();
    CancellationFlag flag = cancellation;
    flag.whenCancelled([source = call_]() mutable { source.request_stop(); });
    return call_.get_token();
}

QCoro::Task<> GmailSourceService::connect(std::string clientID, std::string secret) {
    if (working_) throw MailIntakeError(MailIntakeError::Case::busy);
    WorkingScope working(working_);
    auto signIn = [engine = engine_, configuration = mail_intake::GmailOAuthConfiguration{clientID, std::move(secret)},
                   stop = beginCall(CancellationFlag())] { engine->oauth.connect(configuration, stop); };
    co_await onInboxWorker(signIn);
    GmailSourceSettings::activate(QString::fromStdString(clientID), true);
}

QCoro::Task<> GmailSourceService::disconnect(std::string clientID) {
    if (working_) throw MailIntakeError(MailIntakeError::Case::busy);
    auto removal = [engine = engine_, configuration = mail_intake::GmailOAuthConfiguration{std::move(clientID), ""}] {
        engine->oauth.disconnect(configuration);
    };
    co_await onInboxWorker(removal);
    // The service, not the panel, switches background fetching off, so that
    // every caller of a removal gets it and an open panel shows it at once.
    ObservedSettings::shared().setValue(gmail_keys::backgroundEnabled, false);
}

QCoro::Task<std::optional<mail_intake::GmailImportResult>> GmailSourceService::fetch(bool force,
                                                                                   CancellationFlag cancellation) {
    if (working_) co_return std::nullopt;
    auto& settings = ObservedSettings::shared();
    if (!force) {
        if (!settings.value(gmail_keys::backgroundEnabled, false).toBool()) co_return std::nullopt;
        const double lastPoll = settings.value(gmail_keys::lastPoll, 0.0).toDouble();
        if (environment_.now().unixTime() - lastPoll < kBackgroundSpacingSeconds) co_return std::nullopt;
    }
    const QString clientID = storedText(gmail_keys::clientID);
    const QString directory = storedText(gmail_keys::directory);
    if (clientID.isEmpty() || directory.isEmpty()) throw MailIntakeError(MailIntakeError::Case::configurationMissing);
    const ActivationDate activation = GmailSourceSettings::activate(clientID, false);

    WorkingScope working(working_);
    // Before the pass: a pass that fails counts for the spacing too.
    settings.setValue(gmail_keys::lastPoll, environment_.now().unixTime());
    auto pass = [engine = engine_, configuration = mail_intake::GmailOAuthConfiguration{clientID.toStdString(), ""},
                 folder = support::FileURL::fromPath(directory.toStdString(), true),
                 activatedAt = support::Date::fromUnixTime(activation.secondsSince1970),
                 stop = beginCall(cancellation)] {
        return engine->importerForPass().acquire(configuration, folder, activatedAt, stop);
    };
    auto result = co_await onInboxWorker(pass);
    co_return std::optional<mail_intake::GmailImportResult>(std::move(result));
}

}  // namespace vaderuzuze
