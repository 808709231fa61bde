#pragma once
// The Gmail sign-in as the panel uses it: coroutines on the main thread that
// fail with a mail_intake::MailIntakeError. Sign-in, removal and a fetch
// exclude one another: while a sign-in or a fetch runs, the others fail
// with busy at once instead of waiting.
#include <QCoroTask>

#include <memory>
#include <string>

namespace vaderuzuze {

class GmailSignIn {
public:
    virtual ~GmailSignIn() = default;

    // Interactive sign-in with the user's own desktop client; both texts
    // are used as given. On success the client ID's activation date
    // becomes now.
    virtual QCoro::Task<> connect(std::string clientID, std::string secret) = 0;
    // Removes the stored sign-in of the client ID (nothing stored counts as
    // success) and then switches background fetching off.
    virtual QCoro::Task<> disconnect(std::string clientID) = 0;
    // Whether a sign-in or a fetch runs.
    virtual bool working() const = 0;
};

// The application's service, made on first use and kept to the end of the
// process.
std::shared_ptr<GmailSignIn> sharedGmailSignIn();

}  // namespace vaderuzuze
