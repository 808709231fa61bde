// The Gmail intake as the application runs it.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>
#include <QUrl>

#include <memory>

#include "coordinator/mail/gmail_source_service.hpp"
#include "coordinator/settings/app_data_folder.hpp"
#include "mail_intake/gmail_keychain.hpp"

namespace vaderuzuze {
namespace {

bool openInBrowser(const std::string& url) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    bool opened = false;
    auto open = [&address, &opened] { opened = QDesktopServices::openUrl(address); };
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return false;
    // The desktop is asked from the main thread; the sign-in that asks runs
    // on the worker and waits for the answer.
    if (QThread::currentThread() == application->thread())
        open();
    else
        QMetaObject::invokeMethod(application, open, Qt::BlockingQueuedConnection);
    return opened;
}

}  // namespace

GmailSourceEnvironment GmailSourceEnvironment::production() {
    GmailSourceEnvironment environment;
    environment.credentials = std::make_shared<mail_intake::GmailKeychain>();
    environment.openURL = &openInBrowser;
    environment.database = applicationDataFolder().appendingPathComponent("mail-intake.sqlite");
    return environment;
}

}  // namespace vaderuzuze
